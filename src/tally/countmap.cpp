// The tally's hash, seeds, lookups and growth.
#include "tally/countmap.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <random>

namespace {

constexpr std::size_t firstIndexSize = 1 << 12;
constexpr std::size_t firstArenaBytes = 1 << 16;
// Words looked up together by addBatch: enough that the first word's slot
// has arrived from memory by the time the last is hashed.
constexpr std::size_t batchWords = 256;

// The slots are zeroed by writing them, not taken zero from calloc: a
// fresh page that is read before it is written maps the shared zero page,
// and the first write to it must then take that mapping away from every
// core the process runs on.  With many workers growing their tables those
// interrupts took a third of the time of every core; a page written first
// costs its fault alone.
std::uint64_t* zeroedSlots(std::size_t size) {
    const std::size_t bytes = size * sizeof(std::uint64_t);
    auto* const memory = static_cast<std::uint64_t*>(std::malloc(bytes));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    adviseHugePages(memory, bytes);
    std::memset(memory, 0, bytes);
    return memory;
}

// What addAll adds for each word.
struct OneEach {
    std::int64_t operator[](std::size_t) const { return 1; }
};

}  // namespace

// A large index is filled with a thread's workers at hand: huge pages cover
// it with a few hundred entries of the page table rather than thousands.
// Only the whole 2 MiB pages inside the block can be huge.
void adviseHugePages(void* memory, std::size_t bytes) {
    constexpr std::uintptr_t hugePage = std::uintptr_t(1) << 21;
    const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(hugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

HashSeeds randomHashSeeds() {
    HashSeeds seeds{};
    auto* const bytes = reinterpret_cast<unsigned char*>(&seeds);
    std::size_t filled = 0;
    while (filled < sizeof seeds) {
        const ssize_t got = getrandom(bytes + filled, sizeof seeds - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            // A kernel without getrandom: the library's own source, which
            // reads the same pool another way.
            std::random_device device;
            return {std::uint64_t(device()) << 32 | device(),
                    std::uint64_t(device()) << 32 | device(),
                    std::uint64_t(device()) << 32 | device()};
        }
    }
    return seeds;
}

CountMap::CountMap() : CountMap(randomHashSeeds()) {}

CountMap::CountMap(const HashSeeds& startSeeds) : seeds(startSeeds) {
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

std::size_t CountMap::appendRecord(std::string_view word, std::int64_t count) {
    const std::size_t bytes = recordBytes(word.size());
    reserveArena(bytes);
    const std::size_t offset = arenaUsed;
    char* const record = arena.get() + offset;
    const auto length = static_cast<std::uint32_t>(word.size());
    std::memcpy(record, &count, sizeof count);
    std::memcpy(record + 8, &length, sizeof length);
    std::memcpy(record + headerBytes, word.data(), word.size());
    std::memset(record + headerBytes + word.size(), 0, bytes - headerBytes - word.size());
    arenaUsed += bytes;
    return offset;
}

// A lookup reads the word's slot in the index, then the record the slot
// points to; for a vocabulary larger than the processor's caches each is a
// wait on memory.  So the batch is looked up in three passes: the first
// hashes every word and asks for its slot, the second (a few words ahead of
// the third) asks for the record in that slot, and the third looks the words
// up.  The words' first slots and records are then in cache or on their way.
template <typename Counts>
void CountMap::addBatch(const std::string_view* words, const Counts& counts, std::size_t count) {
    constexpr std::size_t recordsAhead = 8;
    // Past the batch's last hash, hashes of 0, so that asking for the
    // record of the word recordsAhead on needs no test of the batch's end:
    // asking for one more record than needed costs less than the test.
    std::uint64_t hashes[batchWords + recordsAhead];
    WordHead heads[batchWords];
    // In locals, which the stores of counts into the arena cannot change, so
    // that they stay in registers; only insert changes them (never the
    // seeds: a rebuild with fresh seeds waits for the end of the batch,
    // whose hashes are made with these).
    const HashSeeds batchSeeds = seeds;
    const std::uint64_t* index = buckets.get();
    std::size_t indexMask = mask;
    char* records = arena.get();
    for (std::size_t i = 0; i < count; ++i) {
        heads[i] = headOfPadded(words[i].data(), words[i].size());
        hashes[i] = hashWord(heads[i], words[i].data(), words[i].size(), batchSeeds);
        __builtin_prefetch(&index[hashes[i] & indexMask]);
    }
    std::fill(hashes + count, hashes + count + recordsAhead, 0);
    const auto prefetchRecord = [&](std::size_t i) {
        __builtin_prefetch(records + offsetIn(index[hashes[i] & indexMask]));
    };
    for (std::size_t i = 0; i < count && i < recordsAhead; ++i) {
        prefetchRecord(i);
    }
    std::uint64_t steps = 0;
    for (std::size_t i = 0; i < count; ++i) {
        prefetchRecord(i + recordsAhead);
        const std::string_view word = words[i];
        const WordHead& head = heads[i];
        const std::uint64_t tag = hashes[i] >> tagShift;
        for (std::size_t at = hashes[i] & indexMask;; at = (at + 1) & indexMask, ++steps) {
            const std::uint64_t slot = index[at];
            if (slot == 0) {
                insert(at, tag, word, counts[i]);
                index = buckets.get();
                indexMask = mask;
                records = arena.get();
                break;
            }
            if (slot >> tagShift == tag && holds(records + offsetIn(slot), head, word)) {
                bump(records + offsetIn(slot), counts[i]);
                break;
            }
        }
    }
    chargeProbes(steps, count);
}

void CountMap::addAll(const std::string_view* words, std::size_t count) {
    for (std::size_t done = 0; done < count; done += batchWords) {
        addBatch(words + done, OneEach(), std::min(count - done, batchWords));
    }
}

void CountMap::addAllOccurrences(const std::string_view* words, const std::int64_t* counts,
                                 std::size_t n) {
    for (std::size_t done = 0; done < n; done += batchWords) {
        addBatch(words + done, counts + done, std::min(n - done, batchWords));
    }
}

void CountMap::appendDisjoint(const CountMap& other) {
    // Offset 0 of either arena is not a record.
    const std::size_t bytes = other.arenaUsed > 8 ? other.arenaUsed - 8 : 0;
    if (bytes == 0) {
        return;
    }
    reserveArena(bytes);
    std::memcpy(arena.get() + arenaUsed, other.arena.get() + 8, bytes);
    arenaUsed += bytes;
    distinct += other.distinct;
    // The appended words have no slots yet; rather than one lookup each
    // now, the next add rebuilds the index in one batched pass.
    releaseIndex();
}

void CountMap::insert(std::size_t index, std::uint64_t tag, std::string_view word,
                      std::int64_t count) {
    if (indexReleased) {
        // The lookup ran on the stand-in index: find the word again for real.
        buildIndex((mask + 1) * 2);
        addOccurrences(word, count);
        return;
    }
    buckets[index] = tag << tagShift | appendRecord(word, count) / 8;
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
    std::uint64_t steps = 0;
    for (std::size_t offset = 8; offset < arenaUsed;) {
        std::size_t count = 0;
        for (; count < batchWords && offset < arenaUsed; ++count) {
            // The arena's spare bytes let any record's word be read padded.
            const std::string_view word = wordAt(offset);
            batch[count] = {offset, hashWord(headOfPadded(word.data(), word.size()), word.data(),
                                             word.size(), seeds)};
            __builtin_prefetch(&index[batch[count].hash & mask], 1);
            offset += recordBytes(word.size());
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = batch[i].hash & mask;
            while (index[at] != 0) {
                at = (at + 1) & mask;
                ++steps;
            }
            index[at] = (batch[i].hash >> tagShift) << tagShift | batch[i].offset / 8;
        }
    }
    // Placing a word is a lookup like any other, but no rebuild starts from
    // within a rebuild: the caller's next lookup settles the account.
    probeSteps += steps;
    probeCredit +=
        static_cast<std::int64_t>(distinct) * stepsPerLookup - static_cast<std::int64_t>(steps);
}

void CountMap::reseed() {
    seeds = randomHashSeeds();
    ++reseeds;
    probeCredit = stepsAnyway;
    buildIndex(mask + 1);
}

void CountMap::clear() {
    arenaUsed = 8;
    distinct = 0;
    probeCredit = stepsAnyway;
    if (indexReleased) {
        buildIndex(firstIndexSize);
        return;
    }
    std::memset(buckets.get(), 0, (mask + 1) * sizeof(std::uint64_t));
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
        const std::uint64_t hash = hashWord(word, seeds);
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
