#include "MemoWindows.h"

#include "QtText.h"
#include "Utf8.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace memo_windows {

void Cut(MemoShape& shape, std::string_view text, MemoShaping& shaping) {
    // Only the first window is laid out now: it gives the characters a row takes, from which the
    // others' rows are estimated until they show.
    shape = MemoShape{};
    shape.Windowed = true;
    shape.Segments = Windows(text, 0, text.size(), 0, 1.0);
    MemoSegment& first = shape.Segments.front();
    LayOut(shape, first, text, shaping);
    shape.RowsPerUnit =
        static_cast<double>(first.RowCount) / static_cast<double>(std::max<qsizetype>(1, first.Length));
    shape.RowCount = 0;
    for (MemoSegment& segment : shape.Segments) {
        if (segment.Estimated)
            segment.RowCount = EstimatedRows(segment.Length, shape.RowsPerUnit);
        shape.RowCount += segment.RowCount;
    }
    shape.Bytes = text.size();
    shape.Complete = true;
}

std::vector<MemoSegment> Windows(std::string_view text, std::size_t from, std::size_t end, qsizetype start,
                                 double rowsPerUnit) {
    // Windows of at most MEMO_SEGMENT_UNITS bytes (so at most as many characters), never cut before a
    // combining mark.
    std::vector<MemoSegment> windows;
    while (from < end) {
        std::size_t to = std::min(end, from + static_cast<std::size_t>(MEMO_SEGMENT_UNITS));
        while (to < end && to > from &&
               (utf8::IsContinuation(static_cast<unsigned char>(text[to])) ||
                QChar::isMark(utf8::FirstCharacter(text.substr(to)).first)))
            to = utf8::PreviousCharacterStart(text, to);
        if (to == from) // a window of marks only: cut at a character start all the same
            to = from + utf8::OffsetOfUnits(text.substr(from, end - from), MEMO_SEGMENT_UNITS);
        MemoSegment window;
        window.Start = start;
        window.ByteStart = from;
        window.ByteLength = to - from;
        window.Length = utf8::Utf16Length(text.substr(from, to - from));
        window.Estimated = true;
        window.RowCount = EstimatedRows(window.Length, rowsPerUnit);
        start += window.Length;
        from = to;
        windows.push_back(std::move(window));
    }
    return windows;
}

qsizetype EstimatedRows(qsizetype units, double rowsPerUnit) {
    return std::max<qsizetype>(1, std::llround(static_cast<double>(units) * rowsPerUnit));
}

bool LayOut(MemoShape& shape, MemoSegment& window, std::string_view text, MemoShaping& shaping) {
    window.Layout = shaping.Make(ToQString(text.substr(window.ByteStart, window.ByteLength)));
    window.Estimated = false;
    const qsizetype rows = std::max(1, window.Layout->lineCount());
    if (rows == window.RowCount)
        return false;
    shape.RowCount += rows - window.RowCount;
    window.RowCount = rows;
    return true;
}

void Edit(MemoShape& shape, std::string_view text, MemoPosition from, std::size_t fromByte,
          MemoPosition oldTo, MemoPosition newTo, std::size_t oldToByte, std::size_t newToByte) {
    // Each window is laid out on its own, so those before and after the edit do not depend on the text
    // around them.
    const qsizetype shift = newTo.Column - oldTo.Column;
    const auto byteShift = static_cast<std::ptrdiff_t>(newToByte) - static_cast<std::ptrdiff_t>(oldToByte);
    std::vector<MemoSegment> segments;
    std::vector<MemoSegment> after;
    qsizetype cutStart = from.Column; // in the new text
    std::size_t cutByte = fromByte;
    qsizetype cutEnd = newTo.Column;
    std::size_t cutEndByte = newToByte;
    for (MemoSegment& segment : shape.Segments) {
        const qsizetype segmentEnd = segment.Start + segment.Length;
        if (segmentEnd <= from.Column) {
            segments.push_back(std::move(segment));
        } else if (segment.Start >= oldTo.Column && segment.Start > from.Column) {
            segment.Start += shift;
            segment.ByteStart =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(segment.ByteStart) + byteShift);
            after.push_back(std::move(segment));
        } else { // the edit touches it: cut again with the edit's text
            if (segment.Start < cutStart) {
                cutStart = segment.Start;
                cutByte = segment.ByteStart;
            }
            if (segmentEnd + shift > cutEnd) {
                cutEnd = segmentEnd + shift;
                cutEndByte = static_cast<std::size_t>(
                    static_cast<std::ptrdiff_t>(segment.ByteStart + segment.ByteLength) + byteShift);
            }
        }
    }
    std::vector<MemoSegment> cut = Windows(text, cutByte, cutEndByte, cutStart, shape.RowsPerUnit);
    segments.insert(segments.end(), std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
    segments.insert(segments.end(), std::make_move_iterator(after.begin()),
                    std::make_move_iterator(after.end()));
    shape.Segments = std::move(segments);
    shape.RowCount = 0;
    for (const MemoSegment& segment : shape.Segments)
        shape.RowCount += segment.RowCount;
    shape.Bytes = text.size();
}

} // namespace memo_windows
