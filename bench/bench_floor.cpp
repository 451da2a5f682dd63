// The floor: the least a program can spend to show a serial line's traffic as the log pane does. A window
// of the log pane's text area and font reads the line every 50 ms (at most 999 bytes, as the program's poll)
// and shows each byte as two hex digits and a blank, a new line "收：" at every 0x7E flag, rows wrapped at
// the pane's width. Each token's glyphs are shaped once; a tick paints only the new characters' rectangles,
// and when rows fill the view moves up by them (a copy on the X server) instead of being painted again. It
// keeps no text: only the glyphs of the rows on screen. Usage: bench_floor DEVICE (bench_program pairs starts
// it beside the program's builds).
#include <QApplication>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PANE_WIDTH = 329, PANE_HEIGHT = 465; // the log pane at the window's design size
constexpr int TEXT_MARGIN = 4;
constexpr int POLL_MAX = 999;
constexpr std::uint8_t FLAG = 0x7E;

// Glyphs of the pane's one font, each placed on its row from the row's left end.
struct Glyphs {
    std::vector<quint32> Indexes;
    std::vector<QPointF> Positions;
};

// One token's glyphs, shaped once, and how far it moves the pen.
struct Token {
    Glyphs Shaped;
    qreal Advance = 0;
};

// Shapes text in font, whose glyphs must all come from rawFont (set from the first glyphs when not yet).
bool Shape(const QString& text, const QFont& font, QRawFont& rawFont, Token& token) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (!rawFont.isValid())
            rawFont = run.rawFont();
        if (run.rawFont() != rawFont)
            return false;
        for (const quint32 index : run.glyphIndexes())
            token.Shaped.Indexes.push_back(index);
        for (const QPointF& position : run.positions())
            token.Shaped.Positions.push_back(position);
    }
    token.Advance = line.horizontalAdvance();
    return true;
}

class FloorPane final : public QWidget {
public:
    explicit FloorPane(int device) : Device(device) {
        // The log's font as the window asks for it, with the same fallbacks.
        QFont font = this->font();
        font.setFamilies({"宋体", "SimSun", "NSimSun", "Noto Serif CJK SC", "Noto Sans CJK SC",
                          "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "AR PL UMing CN"});
        font.setPixelSize(12);
        setFont(font);
        for (int b = 0; b < 256; ++b)
            OneFont =
                Shape(QString::asprintf("%02X ", b), font, RawFont, Bytes[static_cast<std::size_t>(b)]) &&
                OneFont;
        OneFont = Shape(QStringLiteral("收："), font, RawFont, Prefix) && OneFont;
        const QFontMetricsF metrics(font);
        RowHeight = static_cast<int>(std::ceil(metrics.lineSpacing()));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAutoFillBackground(false);
        // The pane's text area: the pane less its frame and its two scroll bars.
        const int chrome = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                           style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        resize(PANE_WIDTH - chrome, PANE_HEIGHT - chrome);
        Rows.emplace_back();
        connect(&Poll, &QTimer::timeout, this, [this] { Tick(); });
        Poll.start(50);
    }

    bool OneFont = true; // every token's glyphs come from RawFont

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QRect clip = event->rect();
        painter.fillRect(clip, palette().base());
        painter.setPen(palette().text().color());
        const int first = std::max(0, clip.top() / RowHeight);
        const int last = std::min(static_cast<int>(Rows.size()) - 1, clip.bottom() / RowHeight);
        QGlyphRun run;
        run.setRawFont(RawFont);
        for (int row = first; row <= last; ++row) {
            // The row's glyphs that meet the clip, drawn in one run.
            const auto& positions = Rows[static_cast<std::size_t>(row)].Positions;
            const auto x = [](const QPointF& p, qreal limit) { return p.x() < limit; };
            const auto from = std::lower_bound(positions.begin(), positions.end(),
                                               clip.left() - TEXT_MARGIN - 2 * RowHeight, x);
            const auto to = std::lower_bound(from, positions.end(), clip.right() + 1 - TEXT_MARGIN, x);
            const auto start = from - positions.begin();
            run.setRawData(Rows[static_cast<std::size_t>(row)].Indexes.data() + start,
                           positions.data() + start, static_cast<int>(to - from));
            painter.drawGlyphRun(QPointF(TEXT_MARGIN, row * RowHeight), run);
        }
    }

private:
    int ShownRows() const { return std::max(1, height() / RowHeight); }

    void Tick() {
        std::array<std::uint8_t, POLL_MAX> buffer{};
        const ssize_t count = read(Device, buffer.data(), buffer.size());
        if (count <= 0)
            return;
        // What this tick changes: the rows that scroll away, and from where on the screen rows are new.
        Scrolled = 0;
        FirstChangedRow = static_cast<int>(Rows.size()) - 1;
        FirstChangedX = Pen;
        for (ssize_t k = 0; k < count; ++k) {
            if (buffer[static_cast<std::size_t>(k)] == FLAG) {
                NewRow();
                Put(Prefix);
            }
            Put(Bytes[buffer[static_cast<std::size_t>(k)]]);
        }
        const int shown = ShownRows();
        if (Scrolled >= shown) {
            update();
            return;
        }
        if (Scrolled > 0)
            scroll(0, -Scrolled * RowHeight);
        // The new characters' rectangles, each beginning where the last tick's paint ended (a token ends
        // with a blank), so that no paint waits for the X server to take the one before it.
        const int row = FirstChangedRow - Scrolled;
        const int last = static_cast<int>(Rows.size()) - 1;
        const int from = TEXT_MARGIN + static_cast<int>(std::ceil(FirstChangedX));
        const int to = TEXT_MARGIN + static_cast<int>(std::ceil(Pen));
        if (row >= 0)
            update(QRect(from, row * RowHeight, (row == last ? to : width()) - from, RowHeight));
        const int firstWhole = std::max(row, -1) + 1;
        if (last > firstWhole)
            update(QRect(0, firstWhole * RowHeight, width(), (last - firstWhole) * RowHeight));
        if (last > row)
            update(QRect(0, last * RowHeight, to, RowHeight));
    }

    void Put(const Token& token) {
        if (Pen > 0 && Pen + token.Advance > width() - 2 * TEXT_MARGIN)
            NextRow();
        Glyphs& row = Rows.back();
        row.Indexes.insert(row.Indexes.end(), token.Shaped.Indexes.begin(), token.Shaped.Indexes.end());
        for (const QPointF& position : token.Shaped.Positions)
            row.Positions.push_back(position + QPointF(Pen, 0));
        Pen += token.Advance;
    }

    // A new line starts a row, unless the row is still empty.
    void NewRow() {
        if (!Rows.back().Indexes.empty())
            NextRow();
    }

    void NextRow() {
        Rows.emplace_back();
        Pen = 0;
        if (static_cast<int>(Rows.size()) > ShownRows()) {
            Rows.pop_front();
            ++Scrolled;
        }
    }

    int Device;
    QTimer Poll;
    std::array<Token, 256> Bytes;
    Token Prefix;
    QRawFont RawFont;
    int RowHeight = 1;
    std::deque<Glyphs> Rows; // the rows on screen, top first
    qreal Pen = 0;           // where the next token goes on the last row
    int Scrolled = 0, FirstChangedRow = 0;
    qreal FirstChangedX = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_floor DEVICE\n");
        return 2;
    }
    const int device = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (device < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios raw{};
    if (tcgetattr(device, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(device, TCSANOW, &raw);
    }
    FloorPane pane(device);
    if (!pane.OneFont) {
        std::fprintf(stderr,
                     "bench_floor: no one font of the log's draws both the hex digits and \"收：\"\n");
        return 1;
    }
    pane.setWindowTitle(QStringLiteral("bench_floor"));
    pane.show();
    return application.exec();
}
