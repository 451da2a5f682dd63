// The minimal text the traffic log writes to: a list of lines that grows only at its end.
// The window's memo implements it; MemoryLogText is the plain in-memory one.
#pragma once

#include <string_view>

class LogText {
public:
    virtual ~LogText() = default;

    // Adds an empty line to the line list: exactly one line break is appended to the end of the
    // whole text, whatever the text ends with (nothing, characters, or a line break).
    virtual void AddEmptyLine() = 0;

    // Appends UTF-8 text (no line breaks) to the end of the whole text. Costs time proportional to
    // the piece, never to the text already held.
    virtual void AppendText(std::string_view piece) = 0;

    // Empties the text.
    virtual void ClearLines() = 0;
};
