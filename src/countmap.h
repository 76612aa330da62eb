#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace wordhash {

inline constexpr std::uint64_t seed0 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t seed1 = 0xe7037ed1a0b428dbULL;
inline constexpr std::uint64_t seed2 = 0x8ebc6af09c88c6e3ULL;

// GCC and Clang's 128-bit integer, which ISO C++ does not have.
__extension__ using Wide = unsigned __int128;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t load64(const unsigned char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline std::uint64_t load32(const unsigned char* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Up to 16 bytes as two 64-bit values, read in loads that overlap rather
// than reach past either end.  Together the loads cover every byte, so two
// strings of one length are equal exactly when their pairs are.
inline void loadShort(const unsigned char* bytes, std::size_t length, std::uint64_t& a,
                      std::uint64_t& b) {
    if (length >= 8) {
        a = load64(bytes);
        b = load64(bytes + length - 8);
    } else if (length >= 4) {
        a = load32(bytes);
        b = load32(bytes + length - 4);
    } else {
        a = length == 0 ? 0
                        : std::uint64_t(bytes[0]) << 16 | std::uint64_t(bytes[length >> 1]) << 8 |
                              bytes[length - 1];
        b = 0;
    }
}

}  // namespace wordhash

// The hash of a word's bytes: a 64-bit multiply-and-fold mix over 8-byte
// loads, so that a short word costs a few instructions.
inline std::uint64_t hashWord(std::string_view word) {
    using namespace wordhash;
    const auto* bytes = reinterpret_cast<const unsigned char*>(word.data());
    const std::size_t length = word.size();
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t state = seed0;
    if (length <= 16) {
        loadShort(bytes, length, a, b);
    } else {
        std::size_t left = length;
        while (left > 16) {
            state = mix(load64(bytes) ^ seed1, load64(bytes + 8) ^ state);
            bytes += 16;
            left -= 16;
        }
        a = load64(bytes + left - 16);
        b = load64(bytes + left - 8);
    }
    return mix(seed1 ^ length, mix(a ^ seed1, b ^ state ^ seed2));
}

// Whether two byte strings of the same length are equal; inline loads for
// the short words that make up most of a text, memcmp for the rest.
inline bool sameBytes(const char* left, const char* right, std::size_t length) {
    using namespace wordhash;
    if (length <= 16) {
        std::uint64_t a, b, c, d;
        loadShort(reinterpret_cast<const unsigned char*>(left), length, a, b);
        loadShort(reinterpret_cast<const unsigned char*>(right), length, c, d);
        return a == c && b == d;
    }
    return std::memcmp(left, right, length) == 0;
}

// The tally of one text: how often each distinct word occurs.  Keys are the
// words' bytes (UTF-8, see wtf8.h).
//
// It is built for the one job of counting hundreds of millions of words into
// a vocabulary of up to millions: each distinct word is one record (count,
// length, bytes) in a single arena that only grows, and an open-addressing
// index of 8-byte slots finds the record.  A slot holds the record's place
// and the top bits of the word's hash, so a probe rarely touches a record
// that is not the word's, and the index stays small enough to stay in cache
// for an ordinary vocabulary.  Nothing is allocated per word; iteration walks
// the arena in first-seen order.  Measured against absl::flat_hash_map and
// tsl::robin_map in bench/tables.cpp.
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
        const_iterator(const char* arena, std::size_t place) : arena(arena), place(place) {}
        const char* arena;
        std::size_t place;
    };

    CountMap();

    // One more occurrence of `word`.
    void add(std::string_view word) { add(word, hashWord(word)); }
    void add(std::string_view word, std::uint64_t hash);

    // Starts fetching the index slot a word of this hash goes to, so that a
    // lookup a few words later finds it in cache.
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&buckets[hash & mask]); }

    // How often `word` occurred; 0 for a word never added.
    std::int64_t countOf(std::string_view word) const;

    // The number of distinct words.
    std::size_t size() const { return distinct; }
    bool empty() const { return distinct == 0; }

    // Every distinct word with its count, in first-seen order:
    //     for (const auto& [word, count] : countMap)
    // Each step yields an Entry by value.  Its word views the table's own
    // copy, which stays put while the table lives and no word is added, so
    // an ordering of the words can hold Entries or views; it must not hold
    // the address of the Entry a step yielded, which is a temporary.
    const_iterator begin() const;
    const_iterator end() const;

private:
    // A record: the count (8 bytes), the length (4), the bytes, padding to
    // the next multiple of 8.  Records are addressed by their byte offset;
    // offset 0 is never a record, so a slot of 0 is empty.
    static constexpr std::size_t headerBytes = 12;
    static constexpr int tagShift = 40;  // slot: tag << 40 | offset / 8

    struct FreeMemory {
        void operator()(char* memory) const { std::free(memory); }
    };

    static std::size_t recordBytes(std::size_t length) {
        return (headerBytes + length + 7) & ~std::size_t(7);
    }
    std::uint32_t lengthAt(std::size_t offset) const;
    std::string_view wordAt(std::size_t offset) const;
    void bump(std::size_t offset);
    std::size_t appendRecord(std::string_view word);
    void reserveArena(std::size_t extra);
    void growIndex();

    std::unique_ptr<char, FreeMemory> arena;
    std::size_t arenaUsed = 0;
    std::size_t arenaCapacity = 0;
    std::vector<std::uint64_t> buckets;
    std::size_t mask = 0;
    std::size_t distinct = 0;
};

inline std::uint32_t CountMap::lengthAt(std::size_t offset) const {
    std::uint32_t length;
    std::memcpy(&length, arena.get() + offset + 8, sizeof length);
    return length;
}

inline std::string_view CountMap::wordAt(std::size_t offset) const {
    return {arena.get() + offset + headerBytes, lengthAt(offset)};
}

inline void CountMap::bump(std::size_t offset) {
    std::int64_t count;
    std::memcpy(&count, arena.get() + offset, sizeof count);
    ++count;
    std::memcpy(arena.get() + offset, &count, sizeof count);
}

inline void CountMap::add(std::string_view word, std::uint64_t hash) {
    const std::uint64_t tag = hash >> tagShift;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
        const std::uint64_t slot = buckets[index];
        if (slot == 0) {
            const std::size_t offset = appendRecord(word);
            buckets[index] = tag << tagShift | offset / 8;
            ++distinct;
            if (distinct * 4 > buckets.size() * 3) {
                growIndex();
            }
            return;
        }
        if (slot >> tagShift == tag) {
            const std::size_t offset = (slot & ((std::uint64_t(1) << tagShift) - 1)) * 8;
            if (lengthAt(offset) == word.size() &&
                sameBytes(arena.get() + offset + headerBytes, word.data(), word.size())) {
                bump(offset);
                return;
            }
        }
    }
}
