#include "countmap.h"

#include <new>

namespace {

constexpr std::size_t firstIndexSize = 1 << 12;
constexpr std::size_t firstArenaBytes = 1 << 16;

}  // namespace

CountMap::CountMap() : buckets(firstIndexSize, 0), mask(firstIndexSize - 1) {
    reserveArena(firstArenaBytes);
    // Offset 0 stays unused so that an empty slot can be 0.
    std::memset(arena.get(), 0, 8);
    arenaUsed = 8;
}

void CountMap::reserveArena(std::size_t extra) {
    if (arenaUsed + extra <= arenaCapacity) {
        return;
    }
    std::size_t capacity = arenaCapacity == 0 ? firstArenaBytes : arenaCapacity;
    while (capacity < arenaUsed + extra) {
        capacity *= 2;
    }
    // realloc rather than a vector: a large block is moved by remapping its
    // pages, so growing never holds two copies of the vocabulary.
    char* const grown = static_cast<char*>(std::realloc(arena.get(), capacity));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(arena.release());
    arena.reset(grown);
    arenaCapacity = capacity;
}

std::size_t CountMap::appendRecord(std::string_view word) {
    const std::size_t bytes = recordBytes(word.size());
    reserveArena(bytes);
    const std::size_t offset = arenaUsed;
    char* const record = arena.get() + offset;
    const std::int64_t one = 1;
    const auto length = static_cast<std::uint32_t>(word.size());
    std::memcpy(record, &one, sizeof one);
    std::memcpy(record + 8, &length, sizeof length);
    std::memcpy(record + headerBytes, word.data(), word.size());
    std::memset(record + headerBytes + word.size(), 0, bytes - headerBytes - word.size());
    arenaUsed += bytes;
    return offset;
}

void CountMap::growIndex() {
    std::vector<std::uint64_t> grown(buckets.size() * 2, 0);
    const std::size_t grownMask = grown.size() - 1;
    for (std::size_t offset = 8; offset < arenaUsed; offset += recordBytes(lengthAt(offset))) {
        const std::uint64_t hash = hashWord(wordAt(offset));
        std::size_t index = hash & grownMask;
        while (grown[index] != 0) {
            index = (index + 1) & grownMask;
        }
        grown[index] = (hash >> tagShift) << tagShift | offset / 8;
    }
    buckets = std::move(grown);
    mask = grownMask;
}

std::int64_t CountMap::countOf(std::string_view word) const {
    const std::uint64_t hash = hashWord(word);
    const std::uint64_t tag = hash >> tagShift;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
        const std::uint64_t slot = buckets[index];
        if (slot == 0) {
            return 0;
        }
        const std::size_t offset = (slot & ((std::uint64_t(1) << tagShift) - 1)) * 8;
        if (slot >> tagShift == tag && wordAt(offset) == word) {
            std::int64_t count;
            std::memcpy(&count, arena.get() + offset, sizeof count);
            return count;
        }
    }
}

CountMap::const_iterator CountMap::begin() const { return {arena.get(), 8}; }

CountMap::const_iterator CountMap::end() const { return {arena.get(), arenaUsed}; }

CountMap::Entry CountMap::const_iterator::operator*() const {
    std::int64_t count;
    std::uint32_t length;
    std::memcpy(&count, arena + place, sizeof count);
    std::memcpy(&length, arena + place + 8, sizeof length);
    return {std::string_view(arena + place + headerBytes, length), count};
}

CountMap::const_iterator& CountMap::const_iterator::operator++() {
    std::uint32_t length;
    std::memcpy(&length, arena + place + 8, sizeof length);
    place += recordBytes(length);
    return *this;
}
