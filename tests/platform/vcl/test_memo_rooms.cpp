// The memo's rooms below the widget: the layout keeps step with edits (an edited line breaks into the
// same rows as one laid out afresh), the rows a view shows are found without laying out the text before
// them, and the layout cache stays within its bounds whatever the lines' lengths.
#include "Controls.h"
#include "HexByte.h"
#include "LineStore.h"
#include "MemoDocument.h"
#include "MemoEditor.h"
#include "MemoLayout.h"
#include "MemoShownRows.h"
#include "MemoText.h"
#include "RepeatedText.h"
#include "TrafficLog.h"
#include "Utf8.h"

#include <QFont>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int WRAP_WIDTH = 321; // the log pane's text width
constexpr int ROW_HEIGHT = 16;

// A layout of a store on an image, as the widget lays out on its view; the text changes through its one
// way in, as the widget's does.
struct Laid {
    explicit Laid(bool wraps, const QFont& font = QFont())
        : Places(Lines), Layout(Lines), Document(Lines, Places, Layout), Shown(Layout) {
        Layout.SetFormat(font, &Device, wraps, WRAP_WIDTH, ROW_HEIGHT);
        Shown.SetHeight(465);
    }
    QImage Device{400, 500, QImage::Format_ARGB32_Premultiplied};
    LineStore Lines;
    MemoText Places;
    MemoLayout Layout;
    MemoDocument Document;
    MemoShownRows Shown;
};

// Where the caret stands at some columns of a line.
std::vector<qreal> CaretPlaces(const Laid& laid, qsizetype line) {
    std::vector<qreal> places;
    for (qsizetype column = 0; column < laid.Places.LineLength(line); column += 997)
        places.push_back(laid.Layout.CaretX(MemoPosition{line, column}));
    return places;
}

qsizetype RowStart(const MemoLayout& layout, MemoRow row) {
    const auto [segment, text] = layout.RowLine(row);
    return segment->Start + text.textStart();
}

// Where the rows of a text start when it is laid out whole at the memo's width.
std::vector<qsizetype> FreshRowStarts(const QString& text, QPaintDevice* device) {
    QTextLayout layout(text, QFont(), device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
        row.setLineWidth(WRAP_WIDTH);
    layout.endLayout();
    std::vector<qsizetype> starts;
    for (int row = 0; row < layout.lineCount(); ++row)
        starts.push_back(layout.lineAt(row).textStart());
    return starts;
}

// Long lines edited at random places, laid out between the edits as the view would show them.
class EditedLayout : public ::testing::Test {
protected:
    explicit EditedLayout(bool wraps)
        : Text(wraps), Editor(Text.Document, Text.Lines, Text.Places, Text.Layout, Text.Shown) {
        Text.Lines.AppendText(Repeat("收：7E 01 02 ", 800) + Repeat("ABCDEFGH", 300) +
                              Repeat(" 中文 \xF0\x9F\x98\x80", 400));
        Text.Lines.AppendLineBreak();
        Text.Lines.AppendText(Repeat("7E 0A 0B 0C ", 700));
    }

    // Edits at a random place; then checks, and lays out every line.
    template <typename Check> void EditAndCheck(int steps, Check check) {
        std::mt19937 random(99);
        const auto pick = [&](qsizetype n) {
            return std::uniform_int_distribution<qsizetype>(0, n - 1)(random);
        };
        static const QString TEXTS[] = {"X", "", "7E 01 ", "\n", "word", "中文", "Z\nY"};
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(step);
            for (qsizetype line = 0; line < Text.Lines.LineCount(); ++line)
                Text.Layout.ShapeOf(line); // as shown before the edit
            const qsizetype line = pick(Text.Lines.LineCount());
            const qsizetype length = Text.Places.LineLength(line);
            const MemoPosition from = Text.Places.Clamp(MemoPosition{line, pick(length + 1)});
            const MemoPosition to =
                Text.Places.Clamp(MemoPosition{line, std::min(length, from.Column + pick(30))});
            Editor.Replace(from, to, TEXTS[pick(std::size(TEXTS))]);
            check(from);
        }
    }

    Laid Text;
    MemoEditor Editor;
};

class EditedWrappedLayout : public EditedLayout {
protected:
    EditedWrappedLayout() : EditedLayout(true) {}
};

class EditedUnwrappedLayout : public EditedLayout {
protected:
    EditedUnwrappedLayout() : EditedLayout(false) {}
};

// With word wrap, the rows from the one before an edit's row on break as a fresh layout of the text from
// there does. (Further on, where all rows are alike and the edit moves every one of them, the old rows resume
// after a row that ends early: laying out the rest of a long line again would cost the whole line.)
TEST_F(EditedWrappedLayout, RowsAroundTheEditAreThoseOfAFreshLayout) {
    EditAndCheck(60, [&](MemoPosition edit) {
        const MemoLayout& layout = Text.Layout;
        MemoRow first = layout.MoveRows(layout.RowOf(edit), -1);
        if (first.Line != edit.Line)
            first = MemoRow{edit.Line, 0};
        const qsizetype start = RowStart(layout, first);
        const std::vector<qsizetype> fresh =
            FreshRowStarts(Text.Places.Text(edit.Line, start, start + 3000), &Text.Device);
        for (std::size_t k = 0; k + 1 < std::min<std::size_t>(fresh.size(), 18); ++k) {
            const MemoRow row = layout.MoveRows(first, static_cast<qsizetype>(k));
            ASSERT_EQ(row.Line, edit.Line);
            ASSERT_EQ(RowStart(layout, row) - start, fresh[k])
                << "row " << k << " from the row above the edit";
        }
        // Every line's rows follow one another over the whole line.
        for (qsizetype line = 0; line < Text.Lines.LineCount(); ++line) {
            const qsizetype length = Text.Places.LineLength(line);
            ASSERT_EQ(length, utf8::Utf16Length(Text.Lines.Line(line)));
            qsizetype previous = -1;
            for (qsizetype row = 0; row < layout.ShapeOf(line).RowCount; ++row) {
                const qsizetype rowStart = RowStart(layout, MemoRow{line, row});
                ASSERT_GT(rowStart, previous) << "line " << line << " row " << row;
                ASSERT_TRUE(rowStart < length || (length == 0 && rowStart == 0));
                previous = rowStart;
            }
        }
    });
}

// Without word wrap, the caret stands where it would in a fresh layout (kerning where segments meet
// may move it a little).
TEST_F(EditedUnwrappedLayout, CaretPlacesAreThoseOfAFreshLayout) {
    EditAndCheck(60, [&](MemoPosition) {
        Laid fresh(false);
        fresh.Lines.AppendText(Text.Lines.Joined("\n"));
        ASSERT_EQ(fresh.Lines.LineCount(), Text.Lines.LineCount());
        for (qsizetype line = 0; line < Text.Lines.LineCount(); ++line) {
            const std::vector<qreal> edited = CaretPlaces(Text, line);
            const std::vector<qreal> whole = CaretPlaces(fresh, line);
            ASSERT_EQ(edited.size(), whole.size()) << "line " << line;
            for (std::size_t k = 0; k < edited.size(); ++k)
                ASSERT_NEAR(edited[k], whole[k], 8) << "line " << line << " place " << k;
        }
    });
}

// Places in a long shaped line: columns and bytes agree with reading the line from its start.
TEST(MemoLayoutPlaces, ColumnsAndBytesAgreeInALongLine) {
    Laid laid(true);
    const std::string line = Repeat("7E 收 \xF0\x9F\x98\x80 ", 3000);
    laid.Lines.AppendText(line);
    ASSERT_GT(laid.Layout.ShapeOf(0).Segments.size(), 3u);
    for (qsizetype column = 0; column <= laid.Places.LineLength(0); column += 331) {
        SCOPED_TRACE(column);
        const std::size_t byte = utf8::OffsetOfUnits(line, column);
        EXPECT_EQ(laid.Places.ByteOffset(0, column), byte);
        EXPECT_EQ(laid.Places.Clamp(MemoPosition{0, column}).Column, utf8::Utf16Length(line.substr(0, byte)));
    }
    EXPECT_EQ(laid.Places.LineLength(0), utf8::Utf16Length(line));
}

// The view at the end of a long log: only the lines it shows are laid out, and counting rows across a
// line that was not laid out gives no answer rather than laying it out.
TEST(MemoRowsAtTheEnd, LayOutOnlyTheLastScreenful) {
    Laid laid(true);
    for (int i = 0; i < 5000; ++i) {
        laid.Lines.AppendLineBreak();
        laid.Lines.AppendText("收：7E 01 02 03 04 05 06 07 08 09 0A 0B ");
    }
    laid.Shown.ComputeBottom();
    laid.Shown.FollowEnd();
    const qsizetype last = laid.Lines.LineCount() - 1;
    EXPECT_NE(laid.Layout.ShapeIfCurrent(last), nullptr);
    EXPECT_EQ(laid.Layout.ShapeIfCurrent(last - 200), nullptr);
    for (qsizetype line = 1; line < last - 2 * laid.Shown.ShownRowCount(); ++line) // line 0 was the top
        ASSERT_EQ(laid.Layout.ShapeIfCurrent(line), nullptr) << "line " << line << " was laid out";
    EXPECT_FALSE(laid.Shown.RowsBetween(MemoRow{last - 200, 0}, laid.Shown.Top(), 1000, true));
    EXPECT_EQ(laid.Layout.ShapeIfCurrent(last - 100), nullptr);
    EXPECT_TRUE(laid.Shown.RowsBetween(laid.Shown.Top(), MemoRow{last, 0}, 1000, true));
}

// A received line of most of a million characters (a controller that never sends a flag), shown at its
// end as the log's view follows it: a new width lays out about the screenful that shows, not the line;
// the line is then laid out whole in steps, after which it wraps exactly as when laid out whole at
// once, and the view still shows its end.
TEST(MemoLongLine, ANewWidthLaysOutAScreenfulThenTheWholeLineInSteps) {
    Laid laid(true);
    const std::string line = "收：" + Repeat("5A 7E 3F 01 ", 75'000);
    laid.Lines.AppendText(line);
    const auto resize = [&](int width) {
        laid.Layout.SetFormat(QFont(), &laid.Device, true, width, ROW_HEIGHT);
        laid.Shown.ComputeBottom();
        laid.Shown.FollowEnd();
        laid.Shown.LayOutShown();
    };
    for (const int width : {WRAP_WIDTH - 60, WRAP_WIDTH}) {
        SCOPED_TRACE(width);
        const std::size_t before = laid.Layout.LayoutsMade();
        resize(width);
        // A screenful is 29 rows; a window of 1024 characters is about 25 of them, and the line's first
        // window gives the estimate of the rest.
        EXPECT_LE(laid.Layout.LayoutsMade() - before, 6u);
        EXPECT_TRUE(laid.Layout.Refining());
        EXPECT_TRUE(laid.Shown.AtBottom());
        EXPECT_EQ(laid.Layout.RowSpan(MemoPosition{0, laid.Places.LineLength(0)}).second,
                  laid.Places.LineLength(0));
    }

    int steps = 1;
    while (!laid.Layout.Refine(5)) {
        ASSERT_TRUE(laid.Layout.Refining());
        ++steps;
    }
    EXPECT_GT(steps, 1) << "laid out whole in one go";
    EXPECT_FALSE(laid.Layout.Refining());
    const std::vector<qsizetype> fresh = FreshRowStarts(QString::fromStdString(line), &laid.Device);
    ASSERT_EQ(laid.Layout.ShapeOf(0).RowCount, static_cast<qsizetype>(fresh.size()));
    for (std::size_t row = 0; row < fresh.size(); row += fresh.size() / 97)
        ASSERT_EQ(RowStart(laid.Layout, MemoRow{0, static_cast<qsizetype>(row)}), fresh[row])
            << "row " << row;
    laid.Shown.ComputeBottom();
    EXPECT_EQ(RowStart(laid.Layout, laid.Shown.Bottom()),
              fresh[fresh.size() - static_cast<std::size_t>(laid.Shown.FullRowCount())]);
}

// However long the lines, the layouts kept stay within a few MiB once trimmed, and the lines on screen
// keep theirs.
TEST(MemoLayoutCache, StaysWithinItsBoundsWhateverTheLineLengths) {
    for (const int length : {40, 800, 20000}) {
        SCOPED_TRACE(length);
        Laid laid(true);
        for (int i = 0; i < 1500; ++i) {
            laid.Lines.AppendText(Repeat("5A ", length / 3));
            laid.Lines.AppendLineBreak();
        }
        // Scroll through the whole text a screenful at a time, painting as the widget does.
        for (qsizetype line = 0; line < laid.Lines.LineCount(); line += 20) {
            const MemoShape& shape = laid.Layout.ShapeOf(line);
            laid.Layout.LayoutOf(line, shape.Segments.front());
            laid.Layout.Trim(line, line + 20, 0);
            ASSERT_LE(laid.Layout.LayoutBytes(), 4u << 20) << "line " << line;
        }
        EXPECT_NE(laid.Layout.ShapeIfCurrent(laid.Lines.LineCount() - 1), nullptr);
    }
}

// ---- A growing last line: what comes is laid out alone, after the row's last advance ----

// The fonts the log may be drawn in: the window's (which the log takes), the face installed for
// Chinese text at another size, the toolkit's default.
struct LogFont {
    const char* Name;
    std::optional<TFontDesign> Design; // none: the toolkit's default
};

void PrintTo(const LogFont& font, std::ostream* os) {
    *os << font.Name;
}

const LogFont LOG_FONTS[] = {
    {"TheWindowsFont", TFontDesign{"宋体", -12, TFontCharset::GB2312}},
    {"MicroHeiAt15Pixels", TFontDesign{"WenQuanYi Micro Hei", -15}},
    {"TheDefaultFont", std::nullopt},
};

QFont FontOf(const LogFont& font) {
    QWidget widget;
    if (font.Design)
        ApplyDesignFont(widget, *font.Design);
    return widget.font();
}

// Received bytes as the traffic log writes them, a few at a time as ticks bring them: each line starts
// with a prefix. Calls tick() after each tick's bytes.
template <typename Tick> void LogTicks(MemoDocument& text, int lineCount, Tick tick) {
    std::mt19937 random(23);
    for (int line = 0; line < lineCount; ++line) {
        if (line > 0)
            text.AppendLineBreak();
        text.Append(line % 3 == 0 ? TX_PREFIX : RX_PREFIX);
        tick();
        const int bytes = 30 + static_cast<int>(random() % 150);
        for (int sent = 0; sent < bytes;) {
            const int count = 1 + static_cast<int>(random() % 8);
            for (int k = 0; k < count && sent < bytes; ++k, ++sent) {
                const HexByteText hex = HexByteWithBlank(static_cast<std::uint8_t>(random()));
                text.Append({hex.data(), hex.size()});
            }
            tick();
        }
    }
}

// The same text as one edit: every line laid out whole, the reference the appended lines are held to.
void LaidOutWhole(Laid& whole, const Laid& grown) {
    whole.Document.Replace(MemoPosition{}, MemoPosition{}, QString::fromStdString(grown.Lines.Joined("\n")));
}

// How often the view looks at the last line as the ticks come: at every tick (the line's own rate), or
// at one tick in 60, so that most lines begin and end between two looks (a fast line).
struct Pace {
    const char* Name;
    int TicksPerLook;
};

void PrintTo(const Pace& pace, std::ostream* os) {
    *os << pace.Name;
}

const Pace PACES[] = {{"EveryTick", 1}, {"LinesBetweenLooks", 60}};

class GrowingLine : public ::testing::TestWithParam<std::tuple<LogFont, Pace>> {};

TEST_P(GrowingLine, BreaksIntoRowsAndPlacesCharactersAsTheLineLaidOutWhole) {
    const QFont font = FontOf(std::get<0>(GetParam()));
    const int ticksPerLook = std::get<1>(GetParam()).TicksPerLook;
    Laid grown(true, font);
    int ticks = 0;
    std::vector<bool> looked(7, false); // the lines looked at as they grew
    LogTicks(grown.Document, 6, [&] {
        if (++ticks % ticksPerLook != 0)
            return;
        const qsizetype last = grown.Lines.LineCount() - 1;
        grown.Layout.ShapeOf(last);
        looked[static_cast<std::size_t>(last)] = true;
    });
    Laid whole(true, font);
    LaidOutWhole(whole, grown);

    qsizetype continued = 0;
    for (qsizetype line = 0; line < grown.Lines.LineCount(); ++line) {
        const MemoShape& shape = grown.Layout.ShapeOf(line);
        const qsizetype before = continued;
        for (const MemoSegment& segment : shape.Segments)
            continued += segment.Continues ? 1 : 0;
        // A line the appends began and ended between two looks is placed from tokens as well.
        if (line > 0 && !looked[static_cast<std::size_t>(line)]) {
            EXPECT_GT(continued, before) << "line " << line << " was laid out whole";
        }
        ASSERT_EQ(shape.RowCount, whole.Layout.ShapeOf(line).RowCount) << "line " << line;
        for (qsizetype column = 0; column <= grown.Places.LineLength(line); ++column) {
            const MemoPosition p{line, column};
            ASSERT_EQ(grown.Layout.RowOf(p), whole.Layout.RowOf(p))
                << "line " << line << " column " << column;
            ASSERT_EQ(grown.Layout.CaretX(p), whole.Layout.CaretX(p))
                << "line " << line << " column " << column;
            ASSERT_EQ(grown.Layout.RowSpan(p), whole.Layout.RowSpan(p))
                << "line " << line << " column " << column;
        }
        for (qsizetype row = 0; row < shape.RowCount; ++row) {
            for (qreal x = -3; x < WRAP_WIDTH + 10; x += 2.5) {
                ASSERT_EQ(grown.Layout.ColumnAtX(MemoRow{line, row}, x),
                          whole.Layout.ColumnAtX(MemoRow{line, row}, x))
                    << "line " << line << " row " << row << " x " << x;
            }
        }
    }
    EXPECT_GT(continued, 0) << "every tick laid its row out whole";
}

TEST_P(GrowingLine, EditedAfterGrowingBreaksAsAFreshLayout) {
    const QFont font = FontOf(std::get<0>(GetParam()));
    const int ticksPerLook = std::get<1>(GetParam()).TicksPerLook;
    Laid grown(true, font);
    int ticks = 0;
    LogTicks(grown.Document, 2, [&] {
        if (++ticks % ticksPerLook == 0)
            grown.Layout.ShapeOf(grown.Lines.LineCount() - 1);
    });
    MemoEditor editor(grown.Document, grown.Lines, grown.Places, grown.Layout, grown.Shown);
    const qsizetype line = grown.Lines.LineCount() - 1;
    editor.Replace(MemoPosition{line, 10}, MemoPosition{line, 13}, QStringLiteral("AB CD "));
    Laid whole(true, font);
    LaidOutWhole(whole, grown);
    for (qsizetype column = 0; column <= grown.Places.LineLength(line); ++column) {
        const MemoPosition p{line, column};
        ASSERT_EQ(grown.Layout.RowOf(p), whole.Layout.RowOf(p)) << "column " << column;
        ASSERT_EQ(grown.Layout.CaretX(p), whole.Layout.CaretX(p)) << "column " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Memo, GrowingLine,
                         ::testing::Combine(::testing::ValuesIn(LOG_FONTS), ::testing::ValuesIn(PACES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + std::get<1>(info.param).Name;
                         });

} // namespace
