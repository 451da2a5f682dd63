// Text made of one piece written many times, for the memo's tests of long lines and many lines.
#pragma once

#include <string>
#include <string_view>

inline std::string Repeat(std::string_view piece, int times) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(times > 0 ? times : 0));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}
