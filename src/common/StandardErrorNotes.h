// The one writer of notes on standard error. Standard error may be a pipe nobody reads, a pipe whose reader
// has gone, a terminal whose output is stopped: a note never waits for it and never ends the program. What
// cannot be written now is kept, up to NOTES_KEPT_BYTES, and goes out when there is room; a note that does
// not fit is dropped and counted, and the count is said once the kept notes are out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::size_t NOTES_KEPT_BYTES = 64 * 1024;

// How long the program's last words may wait for room as it ends.
inline constexpr std::chrono::milliseconds NOTES_FLUSH_AT_END{200};

// The most characters a note shows; a longer one (a 10 MB text pasted as a device's name) loses its middle.
inline constexpr std::size_t NOTE_SHOWN_CHARACTERS = 2000;

// text as a terminal line shows text from outside: its control characters as their pictures, bytes that
// are not UTF-8 as U+FFFD, without the directional marks that would reorder the line, at most
// NOTE_SHOWN_CHARACTERS.
std::string TerminalLine(std::string_view text);

// Writes "<who>: <text>" and a newline, text through TerminalLine; who is the program's name unless given.
void WriteStandardErrorNote(std::string_view text, std::string_view who = {});

// Writes what is kept as far as there is room now. Returns whether something is still kept.
bool FlushStandardErrorNotes();

// Waits at most limit for the kept notes to go out.
void FlushStandardErrorNotes(std::chrono::milliseconds limit);

// Called with the descriptor to watch for room whenever a note had to be kept (from whichever thread wrote
// it); the window layer watches it and calls FlushStandardErrorNotes() when there is room.
void SetKeptNotesWatcher(std::function<void(int descriptor)> watcher);

// Notes dropped so far (neither written nor kept).
std::size_t DroppedStandardErrorNotes();
