#include "Notice.h"

#include "StandardErrorNotes.h"

std::string PrintableText(std::string_view text) {
    return TerminalLine(text);
}

void TellStandardError(std::string_view message) {
    WriteStandardErrorNote(message);
}
