// Text between the program, which keeps UTF-8, and the toolkit's QString.
#pragma once

#include <QString>

#include <string_view>

inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
