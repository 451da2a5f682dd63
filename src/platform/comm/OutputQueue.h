// Bytes a handle has accepted for sending and the driver has not taken yet, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class OutputQueue {
public:
    void Append(const std::uint8_t* bytes, std::size_t count) {
        Bytes.insert(Bytes.end(), bytes, bytes + count);
    }

    const std::uint8_t* Data() const { return Bytes.data() + Head; }
    std::size_t Size() const { return Bytes.size() - Head; }
    bool Empty() const { return Size() == 0; }

    // Forgets the oldest count bytes (count <= Size()).
    void Consume(std::size_t count) {
        Head += count;
        if (Head == Bytes.size()) {
            Clear();
        } else if (Head >= COMPACT_AT && Head >= Bytes.size() / 2) {
            Bytes.erase(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Head));
            Head = 0;
        }
    }

    void Clear() {
        Bytes.clear();
        Head = 0;
    }

private:
    // Sent bytes stay at the front until they are at least half the storage and this many, so a
    // long backlog is not moved for every few bytes the driver takes.
    static constexpr std::size_t COMPACT_AT = 4096;

    std::vector<std::uint8_t> Bytes;
    std::size_t Head = 0;
};
