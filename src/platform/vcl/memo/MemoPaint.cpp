// Painting the memo: the rows that meet the part of the view to paint, with the selection and the caret.
#include "MemoPaint.h"

#include "MemoPosition.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <QTextCharFormat>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The background is filled in bands no taller than this: the toolkit shares a taller fill out among its
// worker threads, which costs more than it saves for a fill this simple.
constexpr int BACKGROUND_BAND = 48;

// The glyphs of the tokens a paint draws, gathered: glyph runs that come one after another in one font
// are drawn as one run, in the order they came (a draw costs about as much for a few glyphs as for a
// row). Anything else drawn first draws what was gathered, so that everything lands in the same order.
class GlyphBatch {
public:
    static constexpr std::size_t RESERVED_GLYPHS = 2048; // a view's worth

    explicit GlyphBatch(QPainter& painter) : Painter(painter) {
        Indexes.reserve(RESERVED_GLYPHS);
        Positions.reserve(RESERVED_GLYPHS);
    }
    GlyphBatch(const GlyphBatch&) = delete;
    GlyphBatch& operator=(const GlyphBatch&) = delete;
    ~GlyphBatch() { Draw(); }

    void Add(QPointF origin, const std::vector<MemoGlyphs>& runs) {
        for (const MemoGlyphs& run : runs) {
            if (!Indexes.empty() && (run.Flags != Flags || run.Font != Font))
                Draw();
            if (Indexes.empty()) {
                Font = run.Font;
                Flags = run.Flags;
            }
            Indexes.insert(Indexes.end(), run.Indexes.begin(), run.Indexes.end());
            for (const QPointF& position : run.Positions)
                Positions.push_back(origin + position);
        }
    }

    void Draw() {
        if (Indexes.empty())
            return;
        QGlyphRun run;
        run.setRawFont(Font);
        run.setFlags(Flags);
        run.setRawData(Indexes.data(), Positions.data(), static_cast<int>(Indexes.size()));
        Painter.drawGlyphRun(QPointF(0, 0), run);
        Indexes.clear();
        Positions.clear();
    }

private:
    QPainter& Painter;
    QRawFont Font;
    QGlyphRun::GlyphRunFlags Flags;
    std::vector<quint32> Indexes;
    std::vector<QPointF> Positions;
};

} // namespace

void PaintMemoRows(QPainter& painter, const QRect& clip, const MemoPaintInput& in) {
    const bool wrapping = in.Layout.Wraps();
    const QPalette& colors = in.View.palette();
    for (int y = clip.top(); y <= clip.bottom(); y += BACKGROUND_BAND)
        painter.fillRect(
            QRect(clip.left(), y, clip.width(), std::min(BACKGROUND_BAND, clip.bottom() + 1 - y)),
            colors.brush(QPalette::Base));
    painter.setPen(colors.color(QPalette::Text));
    const auto [selectFrom, selectTo] = std::minmax({in.Editor.Anchor(), in.Editor.Caret()});
    QTextCharFormat selected;
    if (selectFrom != selectTo) {
        selected.setBackground(colors.brush(QPalette::Highlight));
        selected.setForeground(colors.brush(QPalette::HighlightedText));
    }
    const MemoPosition caret = in.Editor.Caret();
    const bool drawCaret = in.CaretShown && in.View.hasFocus() &&
                           (!in.Layout.Preedit().Active() || in.Layout.Preedit().CursorVisible);
    const int cursorWidth =
        drawCaret ? in.View.style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &in.View) : 0;
    const int rowHeight = in.Layout.RowHeight();
    const qreal height = in.ViewSize.height();
    const qreal width = in.ViewSize.width();
    const qreal scrolled = in.Scrolled;
    const qreal left = MEMO_TEXT_MARGIN - scrolled;
    const QRectF area(clip);

    GlyphBatch tokens(painter);
    qreal y = -static_cast<qreal>(in.Shown.Top().Row) * rowHeight;
    for (qsizetype line = in.Shown.Top().Line; line < in.Lines.LineCount() && y < height; ++line) {
        const MemoShape& shape = in.Layout.ShapeOf(line);
        const qreal lineTop = y;
        const std::size_t caretSegment = line == caret.Line ? in.Layout.SegmentAt(shape, caret.Column)
                                                            : std::numeric_limits<std::size_t>::max();
        // With word wrap, a line whose rows all lie above the part to paint has nothing there.
        const bool above = wrapping && lineTop + static_cast<qreal>(shape.RowCount) * rowHeight <= area.top();
        if (above)
            y = lineTop + static_cast<qreal>(shape.RowCount) * rowHeight;
        for (std::size_t index = 0; !above && index < shape.Segments.size(); ++index) {
            const MemoSegment& segment = shape.Segments[index];
            // With word wrap segments stack, but one that continues a row goes on on the last row of the
            // one before; without, they sit side by side on the line's one row.
            const bool acrossRow = !wrapping || segment.Continues;
            const qreal top = !wrapping ? lineTop : segment.Continues ? y - rowHeight : y;
            const qreal bottom = top + static_cast<qreal>(acrossRow ? 1 : segment.RowCount) * rowHeight;
            if (wrapping && !segment.Continues)
                y = bottom;
            const QPointF origin(left + segment.X, top);
            // A glyph may reach a pixel or two past its advance.
            if (bottom <= area.top() || top >= area.bottom() + 1 || top >= height ||
                (acrossRow &&
                 (origin.x() + segment.Width + 2 < area.left() || origin.x() - 2 > area.right() + 1)))
                continue;
            // Where only the part of its last row that others continue is to paint, a segment has nothing
            // there: its last row ends before them.
            if (wrapping && !segment.Continues && index + 1 < shape.Segments.size() &&
                shape.Segments[index + 1].Continues && area.top() >= bottom - rowHeight &&
                area.left() > origin.x() + shape.Segments[index + 1].X - segment.X + 2 &&
                (!drawCaret || index != caretSegment))
                continue;
            QList<QTextLayout::FormatRange> selections;
            // A selected line break shows as a selected blank after the line.
            bool breakSelected = false;
            if (selectFrom != selectTo && line >= selectFrom.Line && line <= selectTo.Line) {
                const qsizetype from = line == selectFrom.Line ? selectFrom.Column : 0;
                const qsizetype to =
                    line == selectTo.Line ? selectTo.Column : std::numeric_limits<qsizetype>::max();
                const qsizetype localFrom = std::clamp<qsizetype>(from - segment.Start, 0, segment.Length);
                const qsizetype localTo = std::clamp<qsizetype>(to - segment.Start, 0, segment.Length);
                if (localTo > localFrom) {
                    selections.append(QTextLayout::FormatRange{
                        static_cast<int>(localFrom), static_cast<int>(localTo - localFrom), selected});
                }
                breakSelected = line < selectTo.Line && index + 1 == shape.Segments.size();
            }
            // Tokens placed together show their glyphs, each laid out once, where they have no selection;
            // the caret is drawn by the token that holds it.
            if (segment.Placed && selections.isEmpty() && !breakSelected) {
                const bool caretHere = drawCaret && index == caretSegment;
                qsizetype column = segment.Start;
                for (const MemoPlacedToken& placed : segment.Placed->Tokens) {
                    const MemoToken& token = *placed.Of;
                    const QPointF at(left + placed.X, top);
                    const qsizetype next = column + token.Length;
                    if (at.x() + token.Advance + 2 >= area.left() && at.x() - 2 <= area.right() + 1) {
                        tokens.Add(at, token.Glyphs);
                        if (caretHere && caret.Column >= column &&
                            (caret.Column < next || &placed == &segment.Placed->Tokens.back())) {
                            tokens.Draw();
                            token.Layout->drawCursor(&painter, at, static_cast<int>(caret.Column - column),
                                                     cursorWidth);
                        }
                    }
                    column = next;
                }
                continue;
            }
            const QTextLayout& layout = in.Layout.LayoutOf(line, segment);
            if (breakSelected) {
                tokens.Draw();
                const QTextLine lastRow = layout.lineAt(layout.lineCount() - 1);
                const qreal blank = QFontMetricsF(in.View.font(), in.Device).horizontalAdvance(u' ');
                painter.fillRect(
                    QRectF(origin.x() + lastRow.naturalTextWidth(), top + lastRow.y(), blank, rowHeight),
                    selected.background());
            }
            // A token shows its glyphs, laid out once, where it has no selection and no caret.
            if (segment.Glyphs && segment.GlyphsOf == &layout && selections.isEmpty() &&
                !(drawCaret && index == caretSegment)) {
                tokens.Add(origin, *segment.Glyphs);
                continue;
            }
            tokens.Draw();
            // Only the segment's own rows: its layout may go on with the next segment's.
            layout.draw(&painter, origin, selections,
                        area.intersected(QRectF(area.left(), top, area.width(), bottom - top - 0.5)));
            if (drawCaret && index == caretSegment)
                layout.drawCursor(&painter, origin, in.Layout.LocalColumn(shape, segment, caret),
                                  cursorWidth);
        }
        if (!wrapping)
            y = lineTop + rowHeight;
        // A long line keeps the layouts of what shows only (with word wrap, one that shows whole keeps
        // them all).
        const bool shownWhole = wrapping && lineTop >= 0 && y <= height;
        if (shape.Segments.size() > 1 && !shownWhole) {
            in.Layout.DropLayoutsOutside(line, static_cast<qsizetype>(std::floor(-lineTop / rowHeight)),
                                         static_cast<qsizetype>(std::floor((height - lineTop) / rowHeight)),
                                         scrolled - MEMO_TEXT_MARGIN, scrolled + width);
        }
    }
}
