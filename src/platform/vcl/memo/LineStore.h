// The memo's text: lines of UTF-8 kept in chunks of a few ten kilobytes, each chunk with the start
// offsets of its lines, so that a line costs its bytes plus four. No toolkit here.
//
// Appending costs the piece; an edit costs the chunks it touches (a line of 10 MB is one chunk, so an
// edit inside it moves its bytes once), never the whole text. Each chunk also counts its UTF-16 units,
// and marks them every MARK_BYTES bytes, so that a place in the whole text or in a line is found from a
// character offset, and a character offset from a place, reading at most MARK_BYTES bytes of each line
// it looks at, whatever the line's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class LineStore {
public:
    using Index = std::ptrdiff_t;

    LineStore();

    // There is always at least one (possibly empty) line.
    Index LineCount() const { return LineTotal; }
    std::string_view Line(Index line) const;

    // Appends text at the end of the last line; "\r\n", "\n" and "\r" in it break the line, and bytes
    // that are not UTF-8 become U+FFFD.
    void AppendText(std::string_view piece);
    // Appends valid UTF-8 without line breaks to the last line.
    void Append(std::string_view utf8);
    // Starts a new, empty last line.
    void AppendLineBreak();
    void Clear();

    // Replaces the bytes from (fromLine, fromByte) up to (toLine, toByte) with valid UTF-8 text, in which
    // '\n' breaks lines.
    void Replace(Index fromLine, std::size_t fromByte, Index toLine, std::size_t toByte,
                 std::string_view text);

    // All lines joined with separator.
    std::string Joined(std::string_view separator) const;

    // UTF-16 units of all lines, line breaks not counted.
    std::int64_t Utf16Count() const { return UnitTotal; }
    // UTF-16 units of the lines before line, line breaks not counted.
    std::int64_t Utf16Before(Index line) const;
    // The line holding the offset in the whole text when each line break counts one unit, and the
    // offset within that line (clamped to the text).
    std::pair<Index, std::int64_t> LineAtOffset(std::int64_t offset) const;

    // UTF-16 units of a line.
    std::int64_t Utf16Length(Index line) const;
    // The byte offset in a line of a UTF-16 column, rounded down to a character start and clamped to
    // the line.
    std::size_t ByteOfColumn(Index line, std::int64_t column) const;
    // The UTF-16 column of a byte offset in a line (at most the line's length).
    std::int64_t ColumnOfByte(Index line, std::size_t byte) const;

    static constexpr std::size_t MARK_BYTES = 1024;

private:
    struct Chunk {
        Index FirstLine = 0;
        std::string Bytes;                 // the chunk's lines, back to back
        std::vector<std::uint32_t> Starts; // where each line starts in Bytes
        std::int64_t Units = 0;            // UTF-16 units of Bytes
        // Marks[k]: UTF-16 units of the bytes before (k + 1) * MARK_BYTES (a character's units count
        // at its first byte).
        std::vector<std::uint32_t> Marks;
    };

    std::size_t ChunkOf(Index line) const;
    std::size_t LineEnd(const Chunk& chunk, std::size_t index) const;
    // Marks the bytes the chunk has gained since its last mark.
    static void ExtendMarks(Chunk& chunk);
    // Marks the chunk again after its bytes from..oldEnd became from..newEnd, which changed their UTF-16
    // units by unitShift.
    static void MoveMarks(Chunk& chunk, std::size_t from, std::size_t oldEnd, std::size_t newEnd,
                          std::int64_t unitShift);
    // Drops the marks past byte, after the bytes from there on changed.
    static void CutMarks(Chunk& chunk, std::size_t byte);
    // UTF-16 units of the chunk's bytes before byte.
    static std::int64_t UnitsBefore(const Chunk& chunk, std::size_t byte);
    // The byte of the chunk between begin and end before which lie units UTF-16 units of the chunk,
    // rounded down to a character start and clamped to the two.
    static std::size_t ByteAfterUnits(const Chunk& chunk, std::int64_t units, std::size_t begin,
                                      std::size_t end);
    // Cuts an over-full chunk into chunks of about CHUNK_BYTES at line starts.
    void Split(std::size_t k);
    void Renumber(std::size_t from);

    std::vector<Chunk> Chunks;
    Index LineTotal = 1;
    std::size_t ByteTotal = 0;
    std::int64_t UnitTotal = 0;
};
