// CountMap: the tally of distinct words and their counts, an arena and an
// index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

// The secret of the word hash.  Words that share the low bits of their
// hashes share a probe run of the index, so whoever knows the seeds can write
// a file that makes counting quadratic; each table therefore draws its own.
struct HashSeeds {
    std::uint64_t s0;
    std::uint64_t s1;
    std::uint64_t s2;
};

// Seeds drawn from the operating system's randomness.
HashSeeds randomHashSeeds();

// Asks the system to back the whole 2 MiB pages of a large block that is
// about to be written with huge pages, where it gives them on request: the
// first write to each 4 KiB page is otherwise a fault of its own, tens of
// thousands for the tables of a large vocabulary.
void adviseHugePages(void* memory, std::size_t bytes);

namespace wordhash {

// GCC and Clang's 128-bit integer, which ISO C++ does not have.
__extension__ using Wide = unsigned __int128;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t load64(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// keepMasks[n] keeps the first n bytes of two 8-byte loads (n up to 16):
// what lies past a word's end is cleared, so that a word of up to 16 bytes
// is exactly its pair of loads.
struct KeepMask {
    std::uint64_t first;
    std::uint64_t second;
};
inline constexpr auto keepMasks = [] {
    struct Table {
        KeepMask masks[17];
    } table{};
    for (int n = 0; n <= 16; ++n) {
        const int inFirst = n < 8 ? n : 8;
        const int inSecond = n - inFirst;
        table.masks[n].first = inFirst == 8 ? ~0ULL : (1ULL << (8 * inFirst)) - 1;
        table.masks[n].second = inSecond == 8 ? ~0ULL : (1ULL << (8 * inSecond)) - 1;
    }
    return table;
}();

}  // namespace wordhash

// The first 16 bytes of a word as two little-endian 8-byte values, zero past
// its end: the whole of the short words most text is made of, so that
// hashing and comparing one takes two loads.
struct WordHead {
    std::uint64_t first;
    std::uint64_t second;
};

// For a word with at least 16 readable bytes from its start, wherever it
// ends (a view into a buffer with that much room after its last byte): two
// loads and two masks, without looking at the length first.
inline WordHead headOfPadded(const char* bytes, std::size_t length) {
    const wordhash::KeepMask& keep = wordhash::keepMasks.masks[length < 16 ? length : 16];
    return {wordhash::load64(bytes) & keep.first, wordhash::load64(bytes + 8) & keep.second};
}

// The same for any word, reading only its own bytes: loads that overlap
// rather than reach past either end, shifted into place.
inline WordHead headOf(std::string_view word) {
    using wordhash::load64;
    const char* const bytes = word.data();
    const std::size_t length = word.size();
    if (length >= 16) {
        return {load64(bytes), load64(bytes + 8)};
    }
    if (length > 8) {
        return {load64(bytes), load64(bytes + length - 8) >> (8 * (16 - length))};
    }
    if (length == 8) {
        return {load64(bytes), 0};
    }
    if (length >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, bytes, sizeof low);
        std::memcpy(&high, bytes + length - 4, sizeof high);
        return {low | std::uint64_t(high) << (8 * (length - 4)), 0};
    }
    if (length == 0) {
        return {0, 0};
    }
    // One to three bytes: the first, the middle and the last cover them.
    const auto byte = [&](std::size_t at) { return std::uint64_t(std::uint8_t(bytes[at])); };
    return {
        byte(0) | byte(length / 2) << (8 * (length / 2)) | byte(length - 1) << (8 * (length - 1)),
        0};
}

// The hash of a word given its head: one multiply-and-fold of the two halves
// for a word of up to 16 bytes, 16 bytes a step for a longer one.
inline std::uint64_t hashWord(const WordHead& head, const char* bytes, std::size_t length,
                              const HashSeeds& seeds) {
    using wordhash::load64;
    using wordhash::mix;
    if (length <= 16) {
        return mix(head.first ^ seeds.s1, head.second ^ seeds.s2 ^ length);
    }
    std::uint64_t state = seeds.s0;
    std::size_t left = length;
    while (left > 16) {
        state = mix(load64(bytes) ^ seeds.s1, load64(bytes + 8) ^ state);
        bytes += 16;
        left -= 16;
    }
    // The last 16 bytes, overlapping the step before when fewer are left.
    return mix(seeds.s1 ^ length, mix(load64(bytes + left - 16) ^ seeds.s1,
                                      load64(bytes + left - 8) ^ state ^ seeds.s2));
}

// The same for any word, reading only its own bytes.  Tables with the same
// seeds give a word the same hash, and so do all the forms above.
inline std::uint64_t hashWord(std::string_view word, const HashSeeds& seeds) {
    return hashWord(headOf(word), word.data(), word.size(), seeds);
}

// The tally of one text: how often each distinct word occurs.  Keys are the
// words' bytes (UTF-8, see words/wtf8.h).
//
// It is built for the one job of counting hundreds of millions of words into
// a vocabulary of up to millions: each distinct word is one record (count,
// length, bytes) in a single arena that only grows, and an open-addressing
// index of 8-byte slots finds the record.  A slot holds the record's place
// and the top bits of the word's hash, so a probe rarely touches a record
// that is not the word's, and the index stays small enough to stay in cache
// for an ordinary vocabulary.  Nothing is allocated per word; iteration walks
// the arena in first-seen order.
class CountMap {
public:
    struct Entry {
        std::string_view word;
        std::int64_t count;
    };

    class const_iterator {
    public:
        Entry operator*() const;
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return place == other.place; }
        bool operator!=(const const_iterator& other) const { return place != other.place; }

    private:
        friend class CountMap;
        const_iterator(const char* records, std::size_t at) : arena(records), place(at) {}
        const char* arena;
        std::size_t place;
    };

    // A table whose hash is seeded from the operating system's randomness,
    // so that no text can be written in advance to collide in it.  Nothing
    // it yields depends on the seeds.
    CountMap();
    // A table whose hash starts from `seeds`: for tests and benchmarks that
    // need to know where words land in the index.  Should the words collide
    // all the same, it draws fresh seeds like any table.
    explicit CountMap(const HashSeeds& seeds);

    // One more occurrence of `word`.
    void add(std::string_view word) { add(headOf(word), word, hashWord(word, seeds), 1); }

    // `count` (at least 1) more occurrences of `word`: how tallies counted
    // apart are poured into one.
    void addOccurrences(std::string_view word, std::int64_t count) {
        add(headOf(word), word, hashWord(word, seeds), count);
    }

    // One more occurrence of each of `words`, in order, where each word has
    // at least 16 readable bytes from its start, wherever it ends (views into
    // a buffer with room to spare after its text: see headOfPadded).  Much
    // faster than one add after the other for a large vocabulary, whose
    // lookups wait on memory: the loads of many words are set off together.
    void addAll(const std::string_view* words, std::size_t count);

    // counts[i] (at least 1) more occurrences of words[i] for each of the
    // `n` words, padded as for addAll, and as fast.  The words a table
    // yields are padded so: one table can be poured into another this way.
    void addAllOccurrences(const std::string_view* words, const std::int64_t* counts,
                           std::size_t n);

    // Appends every record of `other`, with its count, after this table's
    // own, without looking any word up: the way to join tallies of disjoint
    // vocabularies.  No word may be in both (nothing checks it: a word in
    // both would be listed twice).  It costs a copy of the other's records;
    // the index is left for the next add to rebuild, as after releaseIndex,
    // so countOf meanwhile reads the records one by one.
    void appendDisjoint(const CountMap& other);

    // Forgets every word but keeps the memory, for a table that will be
    // filled again to about the same size: a worker's own tally after it has
    // handed its words over, which would otherwise grow its index and arena
    // from nothing again, many times a run.
    void clear();

    // How often `word` occurred; 0 for a word never added.
    std::int64_t countOf(std::string_view word) const;

    // The number of distinct words.
    std::size_t size() const { return distinct; }
    bool empty() const { return distinct == 0; }

    // Frees the index, which only adding and countOf need, for a table that
    // will only be iterated from now on: the report stage sorts views of
    // millions of words, and an index that size is tens of MiB.  Should
    // a word be added or looked up all the same, the index is rebuilt.
    void releaseIndex();

    // Every distinct word with its count, in first-seen order:
    //     for (const auto& [word, count] : countMap)
    // Each step yields an Entry by value.  Its word views the table's own
    // copy, which stays put while the table lives and no word is added, so
    // an ordering of the words can hold Entries or views; it must not hold
    // the address of the Entry a step yielded, which is a temporary.
    const_iterator begin() const;
    const_iterator end() const;

    // For tests and benchmarks of the index: the slots stepped past, beyond
    // each word's first, in every lookup and every rebuild so far, and how
    // often the index was rebuilt with fresh seeds because of them.
    struct ProbeStats {
        std::uint64_t steps;
        std::uint64_t reseeds;
    };
    ProbeStats probeStats() const { return {probeSteps, reseeds}; }

private:
    // A record: the count (8 bytes), the length (4), the bytes, zeros to
    // the next multiple of 8, where the next record starts.  Records are
    // addressed by their byte offset; offset 0 is never a record, so a slot
    // of 0 is empty.  The arena keeps 16 bytes to spare after its last
    // record, so that the two 8-byte loads of a short word's bytes may reach
    // past the end of its record (see holds).
    static constexpr std::size_t headerBytes = 12;
    static constexpr std::size_t spareBytes = 16;
    static constexpr int tagShift = 40;  // slot: tag << 40 | offset / 8
    // The probe budget: see chargeProbes.
    static constexpr std::int64_t stepsPerLookup = 16;
    static constexpr std::int64_t stepsAnyway = 1 << 12;

    struct FreeMemory {
        void operator()(void* memory) const { std::free(memory); }
    };

    static std::size_t recordBytes(std::size_t length) {
        return (headerBytes + length + 7) & ~std::size_t(7);
    }
    static std::size_t offsetIn(std::uint64_t slot) {
        return (slot & ((std::uint64_t(1) << tagShift) - 1)) * 8;
    }
    void add(const WordHead& head, std::string_view word, std::uint64_t hash, std::int64_t count);
    template <typename Counts>
    void addBatch(const std::string_view* words, const Counts& counts, std::size_t n);
    static bool holds(const char* record, const WordHead& head, std::string_view word);
    std::uint32_t lengthAt(std::size_t offset) const;
    std::string_view wordAt(std::size_t offset) const;
    static void bump(char* record, std::int64_t count);
    void insert(std::size_t index, std::uint64_t tag, std::string_view word, std::int64_t count);
    std::size_t appendRecord(std::string_view word, std::int64_t count);
    void reserveArena(std::size_t extra);
    void buildIndex(std::size_t size);
    void chargeProbes(std::uint64_t steps, std::uint64_t lookups);
    void reseed();

    HashSeeds seeds;
    std::unique_ptr<char, FreeMemory> arena;
    std::size_t arenaUsed = 0;
    std::size_t arenaCapacity = 0;
    std::unique_ptr<std::uint64_t[], FreeMemory> buckets;
    std::size_t mask = 0;  // the number of slots (a power of two) - 1
    std::size_t distinct = 0;
    bool indexReleased = false;
    // Steps still allowed before the index is rebuilt with fresh seeds.
    std::int64_t probeCredit = stepsAnyway;
    std::uint64_t probeSteps = 0;
    std::uint64_t reseeds = 0;
};

inline std::uint32_t CountMap::lengthAt(std::size_t offset) const {
    std::uint32_t length;
    std::memcpy(&length, arena.get() + offset + 8, sizeof length);
    return length;
}

inline std::string_view CountMap::wordAt(std::size_t offset) const {
    return {arena.get() + offset + headerBytes, lengthAt(offset)};
}

inline void CountMap::bump(char* record, std::int64_t count) {
    std::int64_t total;
    std::memcpy(&total, record, sizeof total);
    total += count;
    std::memcpy(record, &total, sizeof total);
}

// Whether `record` is that of `word`, whose head is `head`: for a word of up
// to 16 bytes, the record's bytes masked the way the head was.
inline bool CountMap::holds(const char* record, const WordHead& head, std::string_view word) {
    std::uint32_t length;
    std::memcpy(&length, record + 8, sizeof length);
    const char* const bytes = record + headerBytes;
    if (word.size() > 16) {
        return length == word.size() && std::memcmp(bytes, word.data(), word.size()) == 0;
    }
    // The length and both halves in one test: a record is at least 16
    // bytes and the arena has 16 to spare, so the loads stay inside it
    // whatever the record's own length.
    const wordhash::KeepMask& keep = wordhash::keepMasks.masks[word.size()];
    return ((length ^ word.size()) | ((wordhash::load64(bytes) & keep.first) ^ head.first) |
            ((wordhash::load64(bytes + 8) & keep.second) ^ head.second)) == 0;
}

inline void CountMap::add(const WordHead& head, std::string_view word, std::uint64_t hash,
                          std::int64_t count) {
    const std::uint64_t tag = hash >> tagShift;
    std::uint64_t steps = 0;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask, ++steps) {
        const std::uint64_t slot = buckets[index];
        if (slot == 0) {
            insert(index, tag, word, count);
            break;
        }
        if (slot >> tagShift == tag && holds(arena.get() + offsetIn(slot), head, word)) {
            bump(arena.get() + offsetIn(slot), count);
            break;
        }
    }
    chargeProbes(steps, 1);
}

// Linear probing is fast while the runs of full slots stay short, which
// random hashes make them.  Words whose hashes share their low bits make one
// run of them all instead, and each lookup of one steps through it.  So
// every lookup, and every placing of a word in a rebuilt index, is allowed
// stepsPerLookup steps past its first slot, and any table stepsAnyway more;
// what a lookup does not use is kept for later ones.  A table that runs out
// has words that collide under its seeds, whatever made them: it draws fresh
// ones and rebuilds its index, which spreads the words anew.  Between
// rebuilds probing thus costs at most 16 steps a lookup (give or take one
// batch of addAll), and a rebuild, about one step a word, comes only after
// far more steps than it costs.
//
// Why 16: single probes of a hundred slots and more are normal in an index
// of millions (on a text of 2 million distinct words the longest was 206),
// so no one probe may decide.  But on average they are short: over every
// stretch from the start of that text, and of one of 3.1 million words all
// new and the index as full as it gets, the steps never exceeded 2 and 3 a
// lookup (the means were 0.3 and 1.5).  16 leaves five times that, so no
// real text comes near, and still bounds the cost of a crafted one to a few
// times that of an ordinary one.
inline void CountMap::chargeProbes(std::uint64_t steps, std::uint64_t lookups) {
    probeSteps += steps;
    probeCredit +=
        static_cast<std::int64_t>(lookups) * stepsPerLookup - static_cast<std::int64_t>(steps);
    if (probeCredit < 0) {
        reseed();
    }
}
