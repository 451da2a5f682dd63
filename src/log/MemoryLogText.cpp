#include "MemoryLogText.h"

void MemoryLogText::AddEmptyLine() {
    text_ += "\r\n";
}

void MemoryLogText::AppendText(std::string_view piece) {
    text_.append(piece);
}

void MemoryLogText::ClearLines() {
    text_.clear();
}
