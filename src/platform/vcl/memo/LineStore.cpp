/*
 * Stores text as a list of chunks and answers where a line, byte or UTF-16 offset lies. New text
 * enters at the end of the last chunk through AppendText, Append and AppendLineBreak, or anywhere
 * through Replace, which then renumbers the later chunks and splits one grown too large. Lookups
 * find the chunk with ChunkOf, or by walking the chunks, and count units from the nearest mark
 * with UnitsBefore. Each change has to keep a chunk's Bytes, Starts, Units and Marks in step with
 * each other, with the FirstLine of later chunks and with the three totals.
 */
#include "LineStore.h"

#include "Utf8.h"

#include <algorithm>
#include <iterator>

namespace {

// A chunk takes new lines until it holds this many bytes; then the next line starts a new chunk.
constexpr std::size_t CHUNK_BYTES = 32 * 1024;

// The text of a replacement: its bytes without the line breaks, and where in them each new line starts.
struct Pieces {
    std::string Bytes;
    // One entry per line break, not per line: the text before the first break continues the line
    // being edited.
    std::vector<std::uint32_t> Starts;
};

// The starts are already offsets in the chunk, because offset is where the text will be put.
// "ab\ncd\n" at offset 10 gives the bytes "abcd" and the starts 12 and 14; the last line is empty.
Pieces CutAtLineBreaks(std::string_view text, std::size_t offset) {
    Pieces pieces;
    pieces.Bytes.reserve(text.size());
    for (std::size_t position = 0;;) {
        const std::size_t lineBreak = text.find('\n', position);
        pieces.Bytes.append(text.substr(position, lineBreak - position));
        if (lineBreak == std::string_view::npos)
            return pieces;
        pieces.Starts.push_back(static_cast<std::uint32_t>(offset + pieces.Bytes.size()));
        position = lineBreak + 1;
    }
}

} // namespace

LineStore::LineStore() {
    Clear();
}

std::size_t LineStore::ChunkOf(Index line) const {
    if (line >= Chunks.back().FirstLine)
        return Chunks.size() - 1;
    const auto after = std::upper_bound(Chunks.begin(), Chunks.end(), line,
                                        [](Index l, const Chunk& chunk) { return l < chunk.FirstLine; });
    return static_cast<std::size_t>(after - Chunks.begin()) - 1;
}

std::size_t LineStore::LineEnd(const Chunk& chunk, std::size_t index) const {
    return index + 1 < chunk.Starts.size() ? chunk.Starts[index + 1] : chunk.Bytes.size();
}

// The view points into the chunk's own bytes, so it holds only until the store is next changed.
std::string_view LineStore::Line(Index line) const {
    const Chunk& chunk = Chunks[ChunkOf(line)];
    const auto index = static_cast<std::size_t>(line - chunk.FirstLine);
    const std::size_t begin = chunk.Starts[index];
    return std::string_view(chunk.Bytes).substr(begin, LineEnd(chunk, index) - begin);
}

void LineStore::AppendText(std::string_view piece) {
    for (;;) {
        const std::size_t lineBreak = piece.find_first_of("\r\n");
        const std::string_view part = piece.substr(0, lineBreak);
        // Valid text goes straight in; only a broken part costs a repaired copy. Append needs
        // valid text because the unit counts rely on it.
        if (utf8::IsValid(part)) {
            Append(part);
        } else {
            std::string repaired;
            utf8::AppendRepaired(repaired, part);
            Append(repaired);
        }
        if (lineBreak == std::string_view::npos)
            return;
        AppendLineBreak();
        const bool crlf =
            piece[lineBreak] == '\r' && lineBreak + 1 < piece.size() && piece[lineBreak + 1] == '\n';
        piece.remove_prefix(lineBreak + (crlf ? 2 : 1));
    }
}

void LineStore::Append(std::string_view utf8) {
    Chunk& last = Chunks.back();
    last.Bytes.append(utf8);
    // The next mark is due at this size: with two marks present, at 3072 bytes. Smaller appends
    // leave the marks alone.
    if (last.Bytes.size() >= (last.Marks.size() + 1) * MARK_BYTES)
        ExtendMarks(last);
    const std::int64_t units = utf8::Utf16Length(utf8);
    last.Units += units;
    UnitTotal += units;
    ByteTotal += utf8.size();
}

void LineStore::AppendLineBreak() {
    Chunk& last = Chunks.back();
    // The size is tested only at a line break, so a line is never spread over two chunks, however
    // long it grows.
    if (last.Bytes.size() >= CHUNK_BYTES) {
        last.Bytes.shrink_to_fit();
        last.Starts.shrink_to_fit();
        last.Marks.shrink_to_fit();
        Chunk next;
        // LineTotal has not been raised yet, so it is the index of the line that starts here.
        next.FirstLine = LineTotal;
        next.Starts.push_back(0);
        // This may move the chunks in memory, so the reference last must not be used after it.
        Chunks.push_back(std::move(next));
    } else {
        last.Starts.push_back(static_cast<std::uint32_t>(last.Bytes.size()));
    }
    ++LineTotal;
}

void LineStore::Clear() {
    std::vector<Chunk>().swap(Chunks);
    Chunk first;
    first.Starts.push_back(0);
    Chunks.push_back(std::move(first));
    LineTotal = 1;
    ByteTotal = 0;
    UnitTotal = 0;
}

void LineStore::Replace(Index fromLine, std::size_t fromByte, Index toLine, std::size_t toByte,
                        std::string_view text) {
    // The start must not lie after the end, and both byte offsets must be at character starts, or
    // the edit would leave broken UTF-8 behind.
    const std::size_t first = ChunkOf(fromLine);
    const std::size_t last = ChunkOf(toLine);
    Chunk& head = Chunks[first];
    const Chunk& tail = Chunks[last];
    const auto fromIndex = static_cast<std::size_t>(fromLine - head.FirstLine);
    const auto toIndex = static_cast<std::size_t>(toLine - tail.FirstLine);
    // Both are offsets in their own chunk, so they can be compared only when the two chunks are
    // the same.
    const std::size_t from = head.Starts[fromIndex] + fromByte;
    const std::size_t to = tail.Starts[toIndex] + toByte;
    // The text is copied here before any byte of the store changes, so it may be a view that Line
    // returned.
    Pieces pieces = CutAtLineBreaks(text, from);
    const std::int64_t addedUnits = utf8::Utf16Length(pieces.Bytes);

    if (first == last) {
        // In place: the bytes after the edit move once, the later line starts shift.
        const std::int64_t removedUnits =
            utf8::Utf16Length(std::string_view(head.Bytes).substr(from, to - from));
        const auto delta =
            static_cast<std::int64_t>(pieces.Bytes.size()) - static_cast<std::int64_t>(to - from);
        head.Bytes.replace(from, to - from, pieces.Bytes);
        auto& starts = head.Starts;
        // The starts are shifted before any is erased, while toIndex still names the right entry.
        for (std::size_t k = toIndex + 1; k < starts.size(); ++k)
            starts[k] = static_cast<std::uint32_t>(starts[k] + delta);
        const auto at = starts.begin() + static_cast<std::ptrdiff_t>(fromIndex) + 1;
        starts.insert(starts.erase(at, at + static_cast<std::ptrdiff_t>(toIndex - fromIndex)),
                      pieces.Starts.begin(), pieces.Starts.end());
        head.Units += addedUnits - removedUnits;
        UnitTotal += addedUnits - removedUnits;
        ByteTotal = static_cast<std::size_t>(static_cast<std::int64_t>(ByteTotal) + delta);
        // The bytes must already be replaced, since the marks are recounted from the new ones.
        MoveMarks(head, from, to, from + pieces.Bytes.size(), addedUnits - removedUnits);
    } else {
        // The head keeps what comes before the edit and takes the text and what follows the edit in the
        // tail; the chunks between go whole.
        const std::int64_t headCut = utf8::Utf16Length(std::string_view(head.Bytes).substr(from));
        // These counts and sums are taken before the head is cut, as they read its old bytes and
        // size.
        const std::int64_t tailKept =
            tail.Units - utf8::Utf16Length(std::string_view(tail.Bytes).substr(0, to));
        std::int64_t removedUnits = headCut + tail.Units - tailKept;
        std::size_t removedBytes = head.Bytes.size() - from + to;
        for (std::size_t k = first + 1; k < last; ++k) {
            removedUnits += Chunks[k].Units;
            removedBytes += Chunks[k].Bytes.size();
        }
        head.Units += addedUnits + tailKept - headCut;
        head.Bytes.resize(from);
        head.Starts.resize(fromIndex + 1);
        head.Bytes += pieces.Bytes;
        head.Starts.insert(head.Starts.end(), pieces.Starts.begin(), pieces.Starts.end());
        // The tail's byte number to lands here, so its later starts move along: with offset 5000
        // and to 100, a start at 130 becomes 5030. The start of toLine itself is not copied,
        // because the rest of that line joins the last new line.
        const std::size_t offset = head.Bytes.size();
        head.Bytes.append(tail.Bytes, to);
        for (std::size_t k = toIndex + 1; k < tail.Starts.size(); ++k)
            head.Starts.push_back(static_cast<std::uint32_t>(offset + tail.Starts[k] - to));
        UnitTotal += addedUnits - removedUnits;
        ByteTotal = ByteTotal - removedBytes + pieces.Bytes.size();
        // Marks up to the edit still hold; the rest are counted anew over the joined bytes.
        CutMarks(head, from);
        ExtendMarks(head);
        if (last + 1 < Chunks.size()) { // only the last chunk keeps room to grow
            head.Bytes.shrink_to_fit();
            head.Starts.shrink_to_fit();
            head.Marks.shrink_to_fit();
        }
        // The tail is erased with the chunks between, so it must not be read from here on; head
        // comes before them and stays valid.
        Chunks.erase(Chunks.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                     Chunks.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    Renumber(first + 1);
    // A chunk is split only at twice the size that parts are filled to, so small edits do not
    // split it again and again. A single line cannot be cut. The split changes no line numbers, so
    // nothing needs renumbering after it.
    if (Chunks[first].Bytes.size() > 2 * CHUNK_BYTES && Chunks[first].Starts.size() > 1)
        Split(first);
}

void LineStore::Split(std::size_t k) {
    Chunk whole = std::move(Chunks[k]);
    std::vector<Chunk> parts;
    for (std::size_t index = 0; index < whole.Starts.size();) {
        Chunk part;
        part.FirstLine = whole.FirstLine + static_cast<Index>(index);
        const std::size_t begin = whole.Starts[index];
        std::size_t end = begin;
        // Whole lines are taken until the part reaches CHUNK_BYTES, so a part can exceed it: four
        // lines of 20000 bytes become two parts of two lines.
        while (index < whole.Starts.size() && (end - begin < CHUNK_BYTES || part.Starts.empty())) {
            part.Starts.push_back(static_cast<std::uint32_t>(whole.Starts[index] - begin));
            end = LineEnd(whole, index);
            ++index;
        }
        part.Bytes.assign(whole.Bytes, begin, end - begin);
        // This reads the old chunk's marks, so they have to be right before the split.
        part.Units = UnitsBefore(whole, end) - UnitsBefore(whole, begin);
        if (begin == 0) // the whole's marks hold for its first part
            part.Marks.assign(whole.Marks.begin(),
                              whole.Marks.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                        whole.Marks.size(), part.Bytes.size() / MARK_BYTES)));
        // Later parts begin at other offsets than the old marks were measured from, so theirs are
        // counted from nothing.
        ExtendMarks(part);
        parts.push_back(std::move(part));
    }
    Chunks.erase(Chunks.begin() + static_cast<std::ptrdiff_t>(k));
    Chunks.insert(Chunks.begin() + static_cast<std::ptrdiff_t>(k), std::make_move_iterator(parts.begin()),
                  std::make_move_iterator(parts.end()));
}

void LineStore::Renumber(std::size_t from) {
    // Each number is built on the chunk before, so the order matters; chunk 0 keeps its 0. With 40
    // and 25 lines in the first two chunks, the next ones start at 40 and 65.
    for (std::size_t k = std::max<std::size_t>(from, 1); k < Chunks.size(); ++k)
        Chunks[k].FirstLine = Chunks[k - 1].FirstLine + static_cast<Index>(Chunks[k - 1].Starts.size());
    LineTotal = Chunks.back().FirstLine + static_cast<Index>(Chunks.back().Starts.size());
}

std::string LineStore::Joined(std::string_view separator) const {
    std::string text;
    // The exact final size, as a separator stands between lines but not after the last.
    text.reserve(ByteTotal + separator.size() * static_cast<std::size_t>(LineTotal - 1));
    for (const Chunk& chunk : Chunks) {
        for (std::size_t i = 0; i < chunk.Starts.size(); ++i) {
            if (chunk.FirstLine + static_cast<Index>(i) > 0)
                text.append(separator);
            text.append(chunk.Bytes, chunk.Starts[i], LineEnd(chunk, i) - chunk.Starts[i]);
        }
    }
    return text;
}

std::int64_t LineStore::Utf16Before(Index line) const {
    const std::size_t k = ChunkOf(line);
    std::int64_t units = 0;
    for (std::size_t before = 0; before < k; ++before)
        units += Chunks[before].Units;
    const Chunk& chunk = Chunks[k];
    return units + UnitsBefore(chunk, chunk.Starts[static_cast<std::size_t>(line - chunk.FirstLine)]);
}

std::pair<LineStore::Index, std::int64_t> LineStore::LineAtOffset(std::int64_t offset) const {
    offset = std::max<std::int64_t>(0, offset);
    for (const Chunk& chunk : Chunks) {
        // The chunk's lines with a line break after each of them.
        const auto span = chunk.Units + static_cast<std::int64_t>(chunk.Starts.size());
        // An offset equal to the span is the start of the next chunk. For the lines "ab" and "cd"
        // the span is 6: offset 2 is the end of "ab", 3 the start of "cd", and 6 goes on as 0. The
        // last chunk takes whatever is left.
        if (offset >= span && &chunk != &Chunks.back()) {
            offset -= span;
            continue;
        }
        // The last line that starts at or before the offset, found by halving: line i starts after
        // the units of the lines before it and their i line breaks.
        const auto lineStart = [&](std::size_t i) {
            return UnitsBefore(chunk, chunk.Starts[i]) + static_cast<std::int64_t>(i);
        };
        std::size_t first = 0;
        std::size_t after = chunk.Starts.size();
        // Line first always starts at or before the offset, and line after, if there is one,
        // starts past it.
        while (after - first > 1) {
            const std::size_t middle = first + (after - first) / 2;
            if (lineStart(middle) <= offset)
                first = middle;
            else
                after = middle;
        }
        const std::int64_t units =
            UnitsBefore(chunk, LineEnd(chunk, first)) - UnitsBefore(chunk, chunk.Starts[first]);
        return {chunk.FirstLine + static_cast<Index>(first), std::min(offset - lineStart(first), units)};
    }
    return {LineTotal - 1, 0}; // not reached: the last chunk always answers
}

std::int64_t LineStore::Utf16Length(Index line) const {
    const Chunk& chunk = Chunks[ChunkOf(line)];
    const auto index = static_cast<std::size_t>(line - chunk.FirstLine);
    return UnitsBefore(chunk, LineEnd(chunk, index)) - UnitsBefore(chunk, chunk.Starts[index]);
}

std::size_t LineStore::ByteOfColumn(Index line, std::int64_t column) const {
    if (column <= 0)
        return 0;
    const Chunk& chunk = Chunks[ChunkOf(line)];
    const auto index = static_cast<std::size_t>(line - chunk.FirstLine);
    const std::size_t begin = chunk.Starts[index];
    // The column is turned into units from the chunk's start, because that is what the marks
    // count.
    return ByteAfterUnits(chunk, UnitsBefore(chunk, begin) + column, begin, LineEnd(chunk, index)) - begin;
}

std::int64_t LineStore::ColumnOfByte(Index line, std::size_t byte) const {
    const Chunk& chunk = Chunks[ChunkOf(line)];
    const auto index = static_cast<std::size_t>(line - chunk.FirstLine);
    const std::size_t begin = chunk.Starts[index];
    // A byte inside a character gives the column after it, since its units count at its first
    // byte.
    const std::size_t at = begin + std::min(byte, LineEnd(chunk, index) - begin);
    return UnitsBefore(chunk, at) - UnitsBefore(chunk, begin);
}

void LineStore::ExtendMarks(Chunk& chunk) {
    const std::string_view bytes(chunk.Bytes);
    // Only full blocks get a mark; a shorter rest waits for more bytes. A block may cut a
    // character in two, yet the sums stay right because continuation bytes count nothing.
    for (std::size_t end = (chunk.Marks.size() + 1) * MARK_BYTES; end <= bytes.size(); end += MARK_BYTES) {
        const std::uint32_t before = chunk.Marks.empty() ? 0 : chunk.Marks.back();
        chunk.Marks.push_back(before + static_cast<std::uint32_t>(
                                           utf8::Utf16Length(bytes.substr(end - MARK_BYTES, MARK_BYTES))));
    }
}

void LineStore::MoveMarks(Chunk& chunk, std::size_t from, std::size_t oldEnd, std::size_t newEnd,
                          std::int64_t unitShift) {
    // Past the edit each byte stands where it stood before, moved by the edit's bytes, and the units
    // before it moved by the edit's units: a mark there is read off the nearer old mark and the few bytes
    // between, instead of counting a kilobyte again.
    const std::vector<std::uint32_t> old = std::move(chunk.Marks);
    chunk.Marks.assign(old.begin(),
                       old.begin() + static_cast<std::ptrdiff_t>(std::min(old.size(), from / MARK_BYTES)));
    const auto byteShift = static_cast<std::ptrdiff_t>(newEnd) - static_cast<std::ptrdiff_t>(oldEnd);
    const std::string_view bytes(chunk.Bytes);
    for (std::size_t at = (chunk.Marks.size() + 1) * MARK_BYTES; at <= bytes.size(); at += MARK_BYTES) {
        std::int64_t units = 0;
        // The block before such a mark may hold edited bytes, so it is counted afresh from the
        // previous mark.
        if (at < newEnd + MARK_BYTES) {
            units = (chunk.Marks.empty() ? 0 : chunk.Marks.back()) +
                    utf8::Utf16Length(bytes.substr(at - MARK_BYTES, MARK_BYTES));
        } else {
            const auto was = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) -
                                                      byteShift); // >= oldEnd + MARK_BYTES
            const std::size_t k = was / MARK_BYTES; // old mark k - 1 stands at or before it, mark k after it
            const std::size_t before = was - k * MARK_BYTES;
            const std::size_t after = (k + 1) * MARK_BYTES - was;
            const auto moved = [&](std::size_t oldByte) {
                return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(oldByte) + byteShift);
            };
            // Ten one-unit characters inserted at byte 100 move the old mark at 2048 to 2058. The
            // new mark at 2048 was byte 2038, 1014 past one old mark and 10 before the next, so it
            // takes the next mark's units plus 10, less those of the 10 bytes between.
            if (k < old.size() && after < before)
                units = old[k] + unitShift -
                        utf8::Utf16Length(bytes.substr(at, moved((k + 1) * MARK_BYTES) - at));
            else
                units =
                    old[k - 1] + unitShift + utf8::Utf16Length(bytes.substr(moved(k * MARK_BYTES), before));
        }
        chunk.Marks.push_back(static_cast<std::uint32_t>(units));
    }
}

void LineStore::CutMarks(Chunk& chunk, std::size_t byte) {
    // A mark exactly at byte stays, since it counts only what lies before: byte 3000 keeps the
    // marks at 1024 and 2048.
    chunk.Marks.resize(std::min(chunk.Marks.size(), byte / MARK_BYTES));
}

std::int64_t LineStore::UnitsBefore(const Chunk& chunk, std::size_t byte) {
    // For byte 2500 this takes the mark at 2048 and counts the 452 bytes after it. With fewer
    // marks it counts from the last one there is.
    const std::size_t marked = std::min(byte / MARK_BYTES, chunk.Marks.size());
    const std::size_t from = marked * MARK_BYTES;
    return (marked > 0 ? chunk.Marks[marked - 1] : 0) +
           utf8::Utf16Length(std::string_view(chunk.Bytes).substr(from, byte - from));
}

std::size_t LineStore::ByteAfterUnits(const Chunk& chunk, std::int64_t units, std::size_t begin,
                                      std::size_t end) {
    // From the last mark not past the units (or from begin, if that is later), character by character.
    const auto marks =
        static_cast<std::size_t>(std::upper_bound(chunk.Marks.begin(), chunk.Marks.end(), units,
                                                  [](std::int64_t u, std::uint32_t mark) {
                                                      return u < static_cast<std::int64_t>(mark);
                                                  }) -
                                 chunk.Marks.begin());
    // The mark may lie outside the line, before its begin or past its end, so the place is brought
    // back into it.
    std::size_t at = std::clamp(marks * MARK_BYTES, begin, end);
    std::int64_t counted = UnitsBefore(chunk, at);
    const std::string_view bytes(chunk.Bytes);
    // Without this step OffsetOfUnits would start in the middle of a character and misread its
    // length. The skipped bytes add no units, so counted still fits.
    while (at < end && utf8::IsContinuation(static_cast<unsigned char>(bytes[at])))
        ++at; // the rest of a character counted at its first byte
    return at + utf8::OffsetOfUnits(bytes.substr(at, end - at), units - counted);
}
