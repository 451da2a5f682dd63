#include "FieldEdit.h"

#include "Utf8.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <malloc.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int HEAD_UNITS = FIELD_SHOWN_UNITS / 2;
constexpr int TAIL_UNITS = FIELD_SHOWN_UNITS - HEAD_UNITS - 1;
constexpr QChar ELLIPSIS(0x2026);

// A text this large given back is given back to the system too (the allocator keeps freed heap otherwise).
constexpr std::size_t TRIMMED_FROM_BYTES = 1 << 20;

// The start of the last units UTF-16 units of valid UTF-8, at a character's start.
std::size_t TailStart(std::string_view s, int units) {
    std::size_t start = s.size();
    int counted = 0;
    while (start > 0) {
        std::size_t previous = start - 1;
        while (previous > 0 && utf8::IsContinuation(static_cast<unsigned char>(s[previous])))
            --previous;
        const int width = static_cast<unsigned char>(s[previous]) >= 0xF0 ? 2 : 1;
        if (counted + width > units)
            break;
        counted += width;
        start = previous;
    }
    return start;
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int Units(std::string_view text) {
    return static_cast<int>(
        std::min<std::ptrdiff_t>(utf8::Utf16Length(text), std::numeric_limits<int>::max()));
}

} // namespace

FieldEdit::FieldEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(std::numeric_limits<int>::max()); // the platform's edit takes any text; Qt's stops at 32767
    connect(this, &QLineEdit::textChanged, this, [this](const QString& shown) {
        if (!Showing)
            FollowShownEdit(shown);
    });
}

std::string FieldEdit::FullText() const {
    return IsElided ? Full : ToUtf8(text());
}

void FieldEdit::SetFullText(std::string text) {
    // Made well-formed as the toolkit's edit would make it.
    Full = utf8::IsValid(text) ? std::move(text) : ToUtf8(FromUtf8(text));
    ShowFull(Full.size());
}

void FieldEdit::InsertText(const QString& text) {
    if (isReadOnly())
        return;
    const int from = hasSelectedText() ? selectionStart() : cursorPosition();
    const int to = hasSelectedText() ? selectionEnd() : cursorPosition();
    if (!IsElided && QLineEdit::text().size() - (to - from) + text.size() <= FIELD_SHOWN_UNITS) {
        insert(text); // as the toolkit's edit pastes: one step to undo
        return;
    }
    if (!IsElided)
        Full = ToUtf8(QLineEdit::text());
    ReplaceFull(FullOffset(from), FullOffset(to), ToUtf8(text));
}

void FieldEdit::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Paste) {
        Paste(false);
        event->accept();
        return;
    }
    if (IsElided && (event == QKeySequence::Copy || event == QKeySequence::Cut)) {
        CopySelection(event == QKeySequence::Cut);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FieldEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The X selection's paste, with the middle button, where the click lands.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
        !isReadOnly()) {
        deselect();
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        Paste(true);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void FieldEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        const bool paste = name == QLatin1String("edit-paste");
        const bool copy = IsElided && name == QLatin1String("edit-copy");
        const bool cut = IsElided && name == QLatin1String("edit-cut");
        if (!paste && !copy && !cut)
            continue;
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this, paste, cut] {
            if (paste)
                Paste(false);
            else
                CopySelection(cut);
        });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void FieldEdit::dropEvent(QDropEvent* event) {
    // A drag within the edit moves its own text: the toolkit's edit does that (and the change is followed).
    if (event->source() == this || isReadOnly() || !event->mimeData()->hasText()) {
        QLineEdit::dropEvent(event);
        return;
    }
    deselect();
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    InsertText(event->mimeData()->text());
    event->acceptProposedAction();
    setFocus(Qt::MouseFocusReason);
}

void FieldEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() && event->preeditString().isEmpty() &&
        event->replacementLength() == 0) {
        InsertText(event->commitString());
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void FieldEdit::Paste(bool fromSelection) {
    const QString text =
        QGuiApplication::clipboard()->text(fromSelection ? QClipboard::Selection : QClipboard::Clipboard);
    if (!text.isEmpty())
        InsertText(text);
}

void FieldEdit::CopySelection(bool cut) {
    if (!hasSelectedText())
        return;
    const std::size_t from = FullOffset(selectionStart());
    const std::size_t to = FullOffset(selectionEnd());
    QGuiApplication::clipboard()->setText(FromUtf8(std::string_view(Full).substr(from, to - from)));
    if (cut && !isReadOnly())
        ReplaceFull(from, to, {});
}

std::size_t FieldEdit::FullOffset(int shownPosition) const {
    const std::string_view full(Full);
    if (!IsElided)
        return utf8::OffsetOfUnits(full, shownPosition);
    if (shownPosition <= HeadUnits)
        return utf8::OffsetOfUnits(full.substr(0, HeadBytes), shownPosition);
    const std::size_t tailStart = full.size() - TailBytes;
    return tailStart + utf8::OffsetOfUnits(full.substr(tailStart), shownPosition - HeadUnits - 1);
}

void FieldEdit::ReplaceFull(std::size_t from, std::size_t to, const std::string& piece) {
    Full.replace(from, to - from, piece);
    ShowFull(from + piece.size());
}

void FieldEdit::ShowFull(std::size_t caretOffset) {
    const std::string_view full(Full);
    const int units = Units(full);
    Showing = true;
    if (units <= FIELD_SHOWN_UNITS) {
        IsElided = false;
        setText(FromUtf8(full));
        setCursorPosition(Units(full.substr(0, caretOffset)));
        const bool large = Full.capacity() >= TRIMMED_FROM_BYTES;
        std::string().swap(Full);
        QString().swap(Shown);
        if (large)
            malloc_trim(0);
    } else {
        IsElided = true;
        HeadBytes = utf8::OffsetOfUnits(full, HEAD_UNITS);
        TailBytes = full.size() - TailStart(full, TAIL_UNITS);
        const QString head = FromUtf8(full.substr(0, HeadBytes));
        const QString tail = FromUtf8(full.substr(full.size() - TailBytes));
        HeadUnits = static_cast<int>(head.size());
        TailUnits = static_cast<int>(tail.size());
        Shown = head + ELLIPSIS + tail;
        setText(Shown);
        int caret = HeadUnits + 1;
        if (caretOffset <= HeadBytes)
            caret = Units(full.substr(0, caretOffset));
        else if (caretOffset >= full.size() - TailBytes)
            caret = HeadUnits + 1 +
                    Units(full.substr(full.size() - TailBytes, caretOffset - (full.size() - TailBytes)));
        setCursorPosition(caret);
    }
    Showing = false;
}

void FieldEdit::FollowShownEdit(const QString& shown) {
    if (!IsElided) {
        // Typed past what a field shows: from now on the text is kept here.
        if (shown.size() > FIELD_SHOWN_UNITS) {
            Full = ToUtf8(shown);
            ShowFull(utf8::OffsetOfUnits(Full, cursorPosition()));
        }
        return;
    }
    // The one change the edit made: what lies between the part both texts start with and the part both
    // end with.
    const qsizetype shortest = std::min(Shown.size(), shown.size());
    qsizetype prefix = 0;
    while (prefix < shortest && Shown[prefix] == shown[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shortest - prefix && Shown[Shown.size() - 1 - suffix] == shown[shown.size() - 1 - suffix])
        ++suffix;
    const std::size_t from = FullOffset(static_cast<int>(prefix));
    const std::size_t to = FullOffset(static_cast<int>(Shown.size() - suffix));
    ReplaceFull(from, std::max(from, to), ToUtf8(shown.mid(prefix, shown.size() - suffix - prefix)));
}
