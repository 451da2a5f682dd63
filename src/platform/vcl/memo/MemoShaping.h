// Shaping for the memo's layout: text laid out at the view's font and width, and the tokens.
//
//   SetFormat, Wraps ... RowHeight   how text is laid out: font, device, wrap width, row height
//   Make                             a layout of text, with the operator's composition where asked
//   TokenOf, Token                   a word and its blanks laid out once for the font, drawn anywhere
//   Made                             text layouts made so far
//
// The rule it keeps: a token is laid out once per font (at most TOKEN_LIMIT of them), and is offered only
// where it draws as the same text laid out within a row does (plain characters, one row); every layout
// made for a line's text counts against the budget while it is kept.
#pragma once

#include "MemoLayoutBudget.h"
#include "MemoShape.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QPaintDevice;

class MemoShaping {
public:
    explicit MemoShaping(MemoLayoutBudget& budget) : Budget(budget) {}

    // How text is laid out; the tokens of another format go.
    void SetFormat(const QFont& font, QPaintDevice* device, bool wraps, int wrapWidth, int rowHeight);
    bool Wraps() const { return WrapsRows; }
    int WrapWidth() const { return Width; }
    int RowHeight() const { return RowPixels; }

    // A layout of text laid out in rows; with preedit, its composition shows at preeditAt. Counted: its
    // bytes count against the budget while it is kept.
    KeptLayout Make(const QString& text, const MemoPreedit* preedit = nullptr, int preeditAt = -1,
                    bool counted = true);
    // Text layouts made so far.
    std::size_t Made() const { return MadeCount; }

    // A word and the blanks after it (the traffic log's hex bytes, a line's prefix with its first byte).
    using Token = MemoToken;
    // The token of a word and its blanks, laid out at first use; null when it cannot be one.
    const Token* TokenOf(std::string_view bytes);

private:
    const Token* FindOrMake(std::string_view bytes);

    MemoLayoutBudget& Budget;
    QFont Font; // resolved for the paint device
    bool WrapsRows = true;
    int Width = 1;
    int RowPixels = 1;
    std::size_t MadeCount = 0;
    // Tokens laid out for the font so far; their layouts count against no budget (the segments that
    // show them do).
    std::unordered_map<std::string, Token> Tokens;
    // The traffic log's tokens, a hex byte and a blank ("7E "), by the byte: found without a hash.
    std::array<const Token*, 256> HexTokens{};
    std::array<bool, 256> HexLooked{};
};
