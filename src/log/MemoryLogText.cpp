/*
 * Appends to one string or empties it, without checking what it ends with.
 */
#include "MemoryLogText.h"

void MemoryLogText::AddEmptyLine() {
    Contents += "\r\n";
}

void MemoryLogText::AppendText(std::string_view piece) {
    Contents.append(piece);
}

void MemoryLogText::ClearLines() {
    Contents.clear();
}
