#include "MemoShaping.h"

#include "QtText.h"

#include <QFontMetricsF>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Without word wrap a row may be this wide.
constexpr int UNWRAPPED_WIDTH = 1 << 24;
// Tokens: at most this long, and this many laid out for a font (the traffic log needs 256 bytes and a
// prefix with each).
constexpr std::size_t TOKEN_BYTES = 16;
constexpr std::size_t TOKEN_LIMIT = 1024;

// An upper-case hex digit's value, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

} // namespace

void MemoShaping::SetFormat(const QFont& font, QPaintDevice* device, bool wraps, int wrapWidth,
                            int rowHeight) {
    // Resolved for the device once: every layout then shares the font's engines instead of looking
    // them up again.
    Font = device ? QFont(font, device) : font;
    WrapsRows = wraps;
    Width = wraps ? std::max(1, wrapWidth) : UNWRAPPED_WIDTH;
    RowPixels = std::max(1, rowHeight);
    Tokens.clear();
    HexTokens.fill(nullptr);
    HexLooked.fill(false);
}

KeptLayout MemoShaping::Make(const QString& text, const MemoPreedit* preedit, int preeditAt, bool counted) {
    const bool composed = preedit && preeditAt >= 0;
    KeptLayout layout = Budget.Keep(new QTextLayout(text, Font),
                                    text.size() + (composed ? preedit->Text.size() : 0), counted);
    QTextOption option;
    option.setWrapMode(WrapsRows ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    ++MadeCount;
    if (composed) {
        layout->setPreeditArea(preeditAt, preedit->Text);
        QList<QTextLayout::FormatRange> formats = preedit->Formats;
        for (QTextLayout::FormatRange& format : formats)
            format.start += preeditAt;
        layout->setFormats(formats);
    }
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(Width);
        line.setPosition(QPointF(0, static_cast<qreal>(row) * RowPixels));
    }
    layout->endLayout();
    return layout;
}

const MemoShaping::Token* MemoShaping::TokenOf(std::string_view bytes) {
    if (bytes.size() == 3 && bytes[2] == ' ') {
        const int high = HexDigit(bytes[0]);
        const int low = HexDigit(bytes[1]);
        if (high >= 0 && low >= 0) {
            const auto byte = static_cast<std::size_t>(high * 16 + low);
            if (!std::exchange(HexLooked[byte], true))
                HexTokens[byte] = FindOrMake(bytes);
            return HexTokens[byte];
        }
    }
    return FindOrMake(bytes);
}

const MemoShaping::Token* MemoShaping::FindOrMake(std::string_view bytes) {
    if (bytes.size() > TOKEN_BYTES)
        return nullptr;
    const auto found = Tokens.find(std::string(bytes));
    if (found != Tokens.end())
        return found->second.Usable ? &found->second : nullptr;
    if (Tokens.size() >= TOKEN_LIMIT)
        return nullptr;
    Token& token = Tokens[std::string(bytes)];
    const QString text = ToQString(bytes);
    qsizetype wordEnd = text.size();
    while (wordEnd > 0 && text[wordEnd - 1] == u' ')
        --wordEnd;
    // Plain text only: no marks, nothing that runs right to left or is shaped with its neighbours, no tab
    // (whose width depends on where it is).
    bool plain = wordEnd > 0;
    token.Ascii = true;
    for (qsizetype k = 0; k < wordEnd; ++k) {
        const char16_t u = text[k].unicode();
        const bool ascii = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
        token.Ascii = token.Ascii && ascii;
        plain = plain && (ascii || (u > 0x20 && u < 0x7F) || (u >= 0x3000 && u <= 0x303F) ||
                          (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF));
    }
    if (!plain)
        return nullptr;
    token.Layout = Make(text, nullptr, -1, false).Share();
    if (token.Layout->lineCount() != 1)
        return nullptr;
    const QTextLine row = token.Layout->lineAt(0);
    const QFontMetricsF metrics(Font);
    token.Length = text.size();
    token.Advance = row.cursorToX(static_cast<int>(text.size()));
    token.Needed = row.cursorToX(static_cast<int>(wordEnd)) -
                   std::min<qreal>(0, std::round(metrics.rightBearing(text[wordEnd - 1]) * 64) / 64);
    const QString first(text.front());
    token.JoinsAfterBlank = metrics.horizontalAdvance(QLatin1Char(' ') + first) ==
                            metrics.horizontalAdvance(QLatin1String(" ")) + metrics.horizontalAdvance(first);
    // A glyph that covers nothing (a blank's) draws nothing: the paint is not asked to draw it.
    for (const QGlyphRun& run : token.Layout->glyphRuns()) {
        MemoGlyphs glyphs{run.rawFont(), run.flags(), {}, {}};
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype k = 0; k < indexes.size() && k < positions.size(); ++k) {
            if (glyphs.Font.boundingRect(indexes[k]).isEmpty())
                continue;
            glyphs.Indexes.append(indexes[k]);
            glyphs.Positions.append(positions[k]);
        }
        if (!glyphs.Indexes.isEmpty())
            token.Glyphs.push_back(std::move(glyphs));
    }
    token.Usable = true;
    return &token;
}
