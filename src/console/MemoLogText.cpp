/*
 * Passes each log operation straight to the memo and keeps no text itself.
 */
#include "MemoLogText.h"

void MemoLogText::AddEmptyLine() {
    Memo.Lines().Add({});
}

void MemoLogText::AppendText(std::string_view piece) {
    Memo.AppendText(piece);
}

void MemoLogText::ClearLines() {
    Memo.Lines().Clear();
}
