// The standard descriptors of a program started with one of them closed (`2>&-`, `<&-`, `>&-`).
#pragma once

// Gives each of descriptors 0-2 that is closed /dev/null (read-only for 0, write-only for 1 and 2), or,
// where /dev/null cannot be opened, a pipe whose other end is closed, so that no file the program opens
// later lands there: the display connection on descriptor 2 would take
// every note meant for standard error as requests to the display. Done first thing, before anything
// opens a file.
void OpenClosedStandardDescriptors();
