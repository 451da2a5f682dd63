#include "Controls.h"

#include "Dispatch.h"
#include "FieldEdit.h"
#include "MemoView.h"
#include "QtText.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>

#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <limits>

namespace {

std::string ToStdString(const QString& text) {
    return text.toStdString();
}

// The order is the order of preference: Qt takes the first family that is installed. The two named
// faces may be absent on Linux, hence their substitutes; any other name is passed on alone.
QStringList FontFamilies(std::string_view name) {
    if (name == "宋体")
        return {"宋体",
                "SimSun",
                "NSimSun",
                "Noto Serif CJK SC",
                "Noto Sans CJK SC",
                "WenQuanYi Micro Hei",
                "WenQuanYi Zen Hei",
                "AR PL UMing CN"};
    if (name == "MS Sans Serif")
        return {"MS Sans Serif", QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
                "WenQuanYi Micro Hei", "Noto Sans CJK SC"};
    return {ToQString(name)};
}

// Entries of a fixed height in the drop-down list.
class FixedHeightItemDelegate final : public QStyledItemDelegate {
public:
    FixedHeightItemDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), RowHeight(height) {}
    // Only the height is replaced; the width stays the base class's, so long entries are still
    // measured by their text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(RowHeight);
        return size;
    }

private:
    int RowHeight;
};

// The one-line edit. Entering it selects its whole text, so what the operator types replaces it: on every
// entry from another control or as the window's first focus, but not when the window merely becomes active
// again (the edit never left) nor on a click, which places the caret where it lands.
class EditWidget final : public FieldEdit {
public:
    using FieldEdit::FieldEdit;

protected:
    void focusInEvent(QFocusEvent* event) override {
        FieldEdit::focusInEvent(event);
        if (!StayedActiveControl && event->reason() != Qt::MouseFocusReason)
            selectAll();
        StayedActiveControl = false;
    }
    void focusOutEvent(QFocusEvent* event) override {
        // Losing the focus to another window or to a pop-up leaves the edit its window's active control.
        StayedActiveControl =
            event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
        FieldEdit::focusOutEvent(event);
    }

private:
    bool StayedActiveControl = false;
};

} // namespace

void ApplyDesignFont(QWidget& widget, const TFontDesign& design) {
    QFont font = widget.font();
    font.setFamilies(FontFamilies(design.Name));
    // The sign chooses the unit: -12 gives 12 pixels, 12 gives 12 points, and 0 keeps the size the
    // widget already has.
    if (design.Height < 0)
        font.setPixelSize(-design.Height);
    else if (design.Height > 0)
        font.setPointSize(design.Height);
    widget.setFont(font);
}

// ---- TControl ----

TControl::TControl(const ControlDesign& design, QWidget* widget)
    : TComponent(std::string(design.Name)), ControlWidget(widget),
      BoundsInDesign(design.Left, design.Top, design.Width, design.Height), AnchoredSides(design.Anchors),
      TabPosition(design.TabOrder) {
    widget->setObjectName(ToQString(design.Name));
    widget->setGeometry(BoundsInDesign);
    // Without a design font the widget keeps the one it inherits from its parent.
    if (design.Font)
        ApplyDesignFont(*widget, *design.Font);
    widget->setEnabled(design.Enabled);
    // NoFocus also stops a click from focusing the widget, not just the Tab key.
    if (design.TabOrder == NO_TAB_STOP)
        widget->setFocusPolicy(Qt::NoFocus);
}

QWidget* TControl::Widget() const {
    return ControlWidget;
}

TControl::~TControl() {
    // The Qt parent may have deleted the widget already; the guarded pointer is then null and the
    // delete does nothing. Otherwise deleting it here also takes it off the parent's child list,
    // so it is not deleted twice.
    delete ControlWidget.data();
}

bool TControl::Enabled() const {
    // Qt counts the ancestors in: inside a disabled parent this is false even after
    // SetEnabled(true).
    return ControlWidget->isEnabled();
}

void TControl::SetEnabled(bool enabled) {
    ControlWidget->setEnabled(enabled);
}

// ---- TLabel ----

TLabel::TLabel(const ControlDesign& design, QWidget* parent)
    : TControl(design, new QLabel(ToQString(design.Text), parent)), Label(static_cast<QLabel*>(Widget())) {
    // QLabel would otherwise centre the text vertically within its bounds.
    Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// ---- TEdit ----

TEdit::TEdit(const ControlDesign& design, QWidget* parent)
    : TControl(design, new EditWidget(parent)), Edit(static_cast<FieldEdit*>(Widget())) {
    Edit->SetFullText(std::string(design.Text));
}

std::string TEdit::Text() const {
    return Edit->FullText();
}

void TEdit::SetText(std::string_view text) {
    Edit->SetFullText(std::string(text));
}

// ---- TButton ----

TButton::TButton(const ControlDesign& design, QWidget* parent)
    : TControl(design, new QPushButton(ToQString(design.Text), parent)),
      Button(static_cast<QPushButton*>(Widget())) {
    // In a dialog, an auto-default button would be pressed by Enter.
    Button->setAutoDefault(false);
    QObject::connect(Button, &QPushButton::clicked, [this] { DispatchEvent(OnClick, this); });
}

void TButton::Click() {
    // Takes the same path as a mouse click, through clicked() to OnClick; a disabled button
    // ignores it.
    Button->click();
}

// ---- TComboBox ----

TComboBox::TComboBox(const ControlDesign& design, QWidget* parent)
    : TControl(design, new QComboBox(parent)), Combo(static_cast<QComboBox*>(Widget())) {
    for (std::string_view item : design.Items)
        Combo->addItem(ToQString(item));
    if (design.ItemHeight > 0)
        Combo->setItemDelegate(new FixedHeightItemDelegate(design.ItemHeight, Combo));
    if (design.Kind == ControlKind::DropDownCombo) {
        Field = new FieldEdit(Combo);
        Combo->setLineEdit(Field); // editable, with a field that takes any text
        Combo->setInsertPolicy(QComboBox::NoInsert);
        Combo->setCurrentIndex(-1);
        Combo->setEditText(ToQString(design.Text));
    } else {
        Combo->setCurrentIndex(-1);
    }
    // activated() comes only from the operator (mouse, keyboard, wheel), never from setCurrentIndex.
    QObject::connect(Combo, &QComboBox::activated, [this](int index) {
        if (index == LastIndex)
            return;
        LastIndex = index;
        DispatchEvent(OnChange, this);
    });
}

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < Combo->count(); ++i)
        items.push_back(ToStdString(Combo->itemText(i)));
    return items;
}

int TComboBox::ItemIndex() const {
    if (!Combo->isEditable())
        return Combo->currentIndex();
    if (Field->Elided())
        return -1; // longer than any entry
    const QString text = Combo->currentText();
    if (Combo->currentIndex() >= 0 && Combo->itemText(Combo->currentIndex()) == text)
        return Combo->currentIndex();
    return Combo->findText(text, Qt::MatchFixedString); // as the platform, ignoring case
}

void TComboBox::SetItemIndex(int index) {
    const QSignalBlocker blocker(Combo);
    Combo->setCurrentIndex(index);
    // Read back from the box rather than copied from the argument, so LastIndex holds what the box
    // really took.
    LastIndex = Combo->currentIndex();
}

std::string TComboBox::Text() const {
    return Field ? Field->FullText() : ToStdString(Combo->currentText());
}

bool TComboBox::Editable() const {
    return Combo->isEditable();
}

// ---- TMemo ----

void TMemoLines::Add(std::string_view line) {
    // The line is made first and its text then appended as TMemo::AppendText does it; an empty
    // line needs only the first step.
    Memo.AddEmptyLine();
    if (!line.empty())
        Memo.AppendText(line);
}

void TMemoLines::Clear() {
    Memo.ClearLines();
}

int TMemoLines::Count() const {
    return Memo.LineCount();
}

TMemo::TMemo(const ControlDesign& design, QWidget* parent)
    : TControl(design, new MemoView(parent)), MemoWidget(static_cast<MemoView*>(Widget())),
      LineList(*MemoWidget) {
    MemoWidget->SetWordWrap(design.WordWrap);
    const bool horizontal =
        design.ScrollBars == TScrollStyle::Horizontal || design.ScrollBars == TScrollStyle::Both;
    const bool vertical =
        design.ScrollBars == TScrollStyle::Vertical || design.ScrollBars == TScrollStyle::Both;
    // A bar is either permanently shown or permanently hidden, never shown on demand, so the text
    // area does not change size as lines arrive.
    MemoWidget->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    MemoWidget->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (!design.Text.empty())
        MemoWidget->AppendText(design.Text);
    // What a handler writes into the memo is painted as the handler returns: its appends wait for that
    // instead of for the event loop.
    MemoWidget->SettledBy(HandlerRunning);
    // The callback captures the widget itself, so it does not reach through this TMemo.
    AfterEachHandler(MemoWidget, [memo = MemoWidget] { memo->Settle(true); });
}

std::string TMemo::Text() const {
    return MemoWidget->Text();
}

void TMemo::AppendText(std::string_view piece) {
    MemoWidget->AppendText(piece);
}

// ---- TTimer ----

TTimer::TTimer(const ControlDesign& design, QObject* parent)
    : TComponent(std::string(design.Name)), Timer(new QTimer(parent)) {
    Timer->setObjectName(ToQString(design.Name));
    // In milliseconds. The timer is not single-shot, so OnTimer repeats at this interval for as
    // long as it runs.
    Timer->setInterval(design.Interval);
    QObject::connect(Timer, &QTimer::timeout, [this] { DispatchEvent(OnTimer, this); });
    if (design.Enabled)
        Timer->start();
}

TTimer::~TTimer() {
    // As with the widgets, the Qt parent may have deleted the timer first, which leaves null here.
    delete Timer.data();
}

int TTimer::Interval() const {
    return Timer->interval();
}

bool TTimer::Enabled() const {
    return Timer->isActive();
}
