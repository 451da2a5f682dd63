#include "LastError.h"

#include "WinComm.h"

namespace {

struct LastErrorRecord {
    DWORD Kind = ERROR_SUCCESS;
    std::string Text;
    std::string Note;
};

// One per thread: an open runs on a helper thread while the program's thread polls.
thread_local LastErrorRecord Last;

} // namespace

void SetLastCommError(DWORD kind, std::string text) {
    Last.Kind = kind;
    Last.Text = std::move(text);
    Last.Note.clear();
}

void SetLastCommNote(std::string note) {
    Last.Note = std::move(note);
}

std::string GetLastCommNote() {
    return Last.Note;
}

bool KeepLastError(const CommResult& result) {
    SetLastCommError(result.Code(), result.Why());
    return result.Ok();
}

DWORD GetLastError() {
    return Last.Kind;
}

std::string GetLastErrorText() {
    return Last.Text;
}
