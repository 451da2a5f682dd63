// Long lines in windows: with word wrap, a line longer than WINDOWED_UNITS that is laid out afresh (a new
// width or font) is cut into windows, each laid out on its own when it shows, with the rows of the others
// estimated, so that a resize costs the screenful, not the line. (MemoLayout then lays the line out whole
// in idle time, a step at a time, and replaces the windows when done.)
//
//   Cut, Windows, EstimatedRows   a line cut into windows, their rows estimated from the first one's
//   LayOut                        a window laid out on its own
//   Edit                          the windows kept through an edit inside the line
//
// The rule it keeps: a window starts a row, never cuts a character or comes before a combining mark, and
// is laid out only when it shows.
#pragma once

#include "MemoPosition.h"
#include "MemoShape.h"
#include "MemoShaping.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace memo_windows {

// With word wrap, a line longer than this is first laid out in windows.
constexpr qsizetype WINDOWED_UNITS = 64 * MEMO_SEGMENT_UNITS;

// Cuts the line's text into windows and lays out the first, whose rows give the estimate of the rest.
void Cut(MemoShape& shape, std::string_view text, MemoShaping& shaping);
// Windows of the bytes from..end of a line, the first at column start, their rows estimated.
std::vector<MemoSegment> Windows(std::string_view text, std::size_t from, std::size_t end, qsizetype start,
                                 double rowsPerUnit);
qsizetype EstimatedRows(qsizetype units, double rowsPerUnit);
// Lays a window of the line's text out on its own; whether its rows changed.
bool LayOut(MemoShape& shape, MemoSegment& window, std::string_view text, MemoShaping& shaping);
// Keeps the windows before and after an edit inside the line (text: the new line; fromByte the edit's
// start) and cuts what lies between into windows again.
void Edit(MemoShape& shape, std::string_view text, MemoPosition from, std::size_t fromByte,
          MemoPosition oldTo, MemoPosition newTo, std::size_t oldToByte, std::size_t newToByte);

} // namespace memo_windows
