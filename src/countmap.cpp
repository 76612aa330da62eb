#include "countmap.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::size_t firstIndexSize = 1 << 12;
constexpr std::size_t firstArenaBytes = 1 << 16;
// Words looked up together by addBatch: enough that the first word's slot
// has arrived from memory by the time the last is hashed.
constexpr std::size_t batchWords = 256;

std::uint64_t* zeroedSlots(std::size_t size) {
    auto* const memory = static_cast<std::uint64_t*>(std::calloc(size, sizeof(std::uint64_t)));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

CountMap::CountMap() {
    buildIndex(firstIndexSize);
    reserveArena(firstArenaBytes);
    // Offset 0 stays unused so that an empty slot can be 0.
    std::memset(arena.get(), 0, 8);
    arenaUsed = 8;
}

void CountMap::reserveArena(std::size_t extra) {
    if (arenaUsed + extra + spareBytes <= arenaCapacity) {
        return;
    }
    std::size_t capacity = arenaCapacity == 0 ? firstArenaBytes : arenaCapacity;
    while (capacity < arenaUsed + extra + spareBytes) {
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

void CountMap::addAll(const std::string_view* words, std::size_t count) {
    for (std::size_t done = 0; done < count; done += batchWords) {
        addBatch(words + done, std::min(count - done, batchWords));
    }
}

// A lookup reads the word's slot in the index, then the record the slot
// points to; for a vocabulary larger than the processor's caches each is a
// wait on memory.  So the batch is looked up in three passes: the first
// hashes every word and asks for its slot, the second (a few words ahead of
// the third) asks for the record in that slot, and the third looks the words
// up.  The words' first slots and records are then in cache or on their way.
void CountMap::addBatch(const std::string_view* words, std::size_t count) {
    std::uint64_t hashes[batchWords];
    WordHead heads[batchWords];
    // In locals, which the stores of counts into the arena cannot change, so
    // that they stay in registers; only insert changes them.
    const std::uint64_t* index = buckets.get();
    std::size_t indexMask = mask;
    char* records = arena.get();
    for (std::size_t i = 0; i < count; ++i) {
        heads[i] = headOfPadded(words[i].data(), words[i].size());
        hashes[i] = hashWord(heads[i], words[i].data(), words[i].size());
        __builtin_prefetch(&index[hashes[i] & indexMask]);
    }
    constexpr std::size_t recordsAhead = 8;
    const auto prefetchRecord = [&](std::size_t i) {
        __builtin_prefetch(records + offsetIn(index[hashes[i] & indexMask]));
    };
    for (std::size_t i = 0; i < count && i < recordsAhead; ++i) {
        prefetchRecord(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i + recordsAhead < count) {
            prefetchRecord(i + recordsAhead);
        }
        const std::string_view word = words[i];
        const WordHead& head = heads[i];
        const std::uint64_t tag = hashes[i] >> tagShift;
        for (std::size_t at = hashes[i] & indexMask;; at = (at + 1) & indexMask) {
            const std::uint64_t slot = index[at];
            if (slot == 0) {
                insert(at, tag, word);
                index = buckets.get();
                indexMask = mask;
                records = arena.get();
                break;
            }
            if (slot >> tagShift == tag && holds(records + offsetIn(slot), head, word)) {
                bump(records + offsetIn(slot));
                break;
            }
        }
    }
}

void CountMap::insert(std::size_t index, std::uint64_t tag, std::string_view word) {
    if (indexReleased) {
        // The lookup ran on the stand-in index: find the word again for real.
        buildIndex((mask + 1) * 2);
        add(word);
        return;
    }
    buckets[index] = tag << tagShift | appendRecord(word) / 8;
    ++distinct;
    if (distinct * 4 > (mask + 1) * 3) {
        buildIndex((mask + 1) * 2);
    }
}

// Makes an index of `size` slots (a power of two) for the records in the
// arena, at most three quarters full.  Each record's slot is a wait on
// memory once the index outgrows the caches, so the records go in batches,
// as in addBatch: hash a batch and ask for its slots, then fill them.
void CountMap::buildIndex(std::size_t size) {
    while (distinct * 4 > size * 3) {
        size *= 2;
    }
    buckets.reset(zeroedSlots(size));
    mask = size - 1;
    indexReleased = false;
    std::uint64_t* const index = buckets.get();
    struct Placed {
        std::size_t offset;
        std::uint64_t hash;
    };
    Placed batch[batchWords];
    for (std::size_t offset = 8; offset < arenaUsed;) {
        std::size_t count = 0;
        for (; count < batchWords && offset < arenaUsed; ++count) {
            // The arena's spare bytes let any record's word be read padded.
            const std::string_view word = wordAt(offset);
            batch[count] = {
                offset, hashWord(headOfPadded(word.data(), word.size()), word.data(), word.size())};
            __builtin_prefetch(&index[batch[count].hash & mask], 1);
            offset += recordBytes(word.size());
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = batch[i].hash & mask;
            while (index[at] != 0) {
                at = (at + 1) & mask;
            }
            index[at] = (batch[i].hash >> tagShift) << tagShift | batch[i].offset / 8;
        }
    }
}

void CountMap::releaseIndex() {
    // One empty slot stands in: every lookup ends at it, in insert.
    buckets.reset(zeroedSlots(1));
    mask = 0;
    indexReleased = true;
}

std::int64_t CountMap::countOf(std::string_view word) const {
    std::size_t offset = 0;
    if (indexReleased) {
        for (std::size_t at = 8; at < arenaUsed && offset == 0; at += recordBytes(lengthAt(at))) {
            offset = wordAt(at) == word ? at : 0;
        }
    } else {
        const std::uint64_t hash = hashWord(word);
        for (std::size_t index = hash & mask; offset == 0; index = (index + 1) & mask) {
            const std::uint64_t slot = buckets[index];
            if (slot == 0) {
                return 0;
            }
            if (slot >> tagShift == hash >> tagShift && wordAt(offsetIn(slot)) == word) {
                offset = offsetIn(slot);
            }
        }
    }
    if (offset == 0) {
        return 0;
    }
    std::int64_t count;
    std::memcpy(&count, arena.get() + offset, sizeof count);
    return count;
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

// STOPGAP until the real ones land.
HashSeeds randomHashSeeds() { return {1, 2, 3}; }
std::uint64_t hashWord(std::string_view word, const HashSeeds& seeds) {
    return hashWord(word) ^ seeds.s0;
}
void CountMap::addOccurrences(std::string_view word, std::int64_t count) {
    add(word);
    std::size_t offset = 0;
    for (std::size_t at = 8; at < arenaUsed && offset == 0; at += recordBytes(lengthAt(at))) {
        offset = wordAt(at) == word ? at : 0;
    }
    std::int64_t value;
    std::memcpy(&value, arena.get() + offset, sizeof value);
    value += count - 1;
    std::memcpy(arena.get() + offset, &value, sizeof value);
}
void CountMap::addAllOccurrences(const std::string_view* words, const std::int64_t* counts,
                                 std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) addOccurrences(words[i], counts[i]);
}
void CountMap::appendDisjoint(const CountMap& other) {
    for (const auto& [word, count] : other) addOccurrences(word, count);
}
