// A form's stored design: the window's properties and every control with its place, texts, font, tab
// order and events, as plain data. TForm builds the window from it.
#pragma once

#include <span>
#include <string_view>

enum class TFontCharset { Default, GB2312 };

struct TFontDesign {
    std::string_view Name{};
    int Height = 0; // negative: characters this many pixels high
    TFontCharset Charset = TFontCharset::Default;
};

enum class ControlKind { Label, Edit, Button, DropDownList, DropDownCombo, Memo, Timer };

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

enum class TScrollStyle { None, Horizontal, Vertical, Both };

inline constexpr int NO_TAB_STOP = -1;

struct ControlDesign {
    std::string_view Name{};
    ControlKind Kind{};
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::string_view Text{};                   // caption, edit text or a combo box's stored text
    std::span<const std::string_view> Items{}; // list entries
    const TFontDesign* Font = nullptr;         // nullptr: the window's font
    int TabOrder = NO_TAB_STOP;
    std::string_view OnClick{};
    std::string_view OnChange{};
    std::string_view OnTimer{};
    std::string_view FocusControl{}; // the control a label names
    unsigned Anchors = akLeft | akTop;
    TScrollStyle ScrollBars = TScrollStyle::None;
    bool WordWrap = false;
    int ItemHeight = 0;
    int Interval = 0; // timer milliseconds
    bool Enabled = true;
};

// Places and sizes are 96-dpi pixels; Qt scales them on high-density screens.
struct FormDesign {
    std::string_view Name{};
    int Left = 0, Top = 0, Width = 0, Height = 0; // outer bounds of the window, frame included
    std::string_view Caption{};
    TFontDesign Font{};
    std::string_view OnCreate{};
    std::span<const ControlDesign> Controls{};
};
