// The tally's table as the counting workers use it: occurrences added many
// at a time, tallies of disjoint vocabularies joined, and the word hash that
// routes a word to its worker.

#include "tally/countmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::int64_t>>;

Entries entriesOf(const CountMap& countMap) {
    Entries entries;
    for (const auto& [word, count] : countMap) {
        entries.emplace_back(word, count);
    }
    return entries;
}

// `size` distinct words, `prefix` and up to 45 bytes more, across the table's 4-, 8-
// and 16-byte load boundaries, each starting with `prefix`.
std::vector<std::string> vocabulary(int size, const std::string& prefix) {
    std::vector<std::string> words;
    for (int i = 0; i < size; ++i) {
        std::string word = prefix + "-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOP";
        word.resize(prefix.size() + static_cast<std::size_t>(i % 40));
        // What follows the last slash tells the words apart.
        words.push_back(word + "/" + std::to_string(i));
    }
    return words;
}

// The words laid end to end in one buffer with 16 bytes to spare, never
// zeros past a word, as the counting path hands them to addAll.
struct PaddedWords {
    std::string text;
    std::vector<std::string_view> views;
};

PaddedWords padded(const std::vector<std::string>& words) {
    PaddedWords result;
    std::vector<std::size_t> starts;
    for (const std::string& word : words) {
        starts.push_back(result.text.size());
        result.text += word;
    }
    result.text.append(16, '\xFF');
    for (std::size_t i = 0; i < words.size(); ++i) {
        result.views.emplace_back(result.text.data() + starts[i], words[i].size());
    }
    return result;
}

// Occurrences added n at a time, single or batched, must tally as n single
// adds would: same counts, same first-seen order, whichever way a word came
// first.
TEST(CountMapOccurrences, CountLikeRepeatedAdds) {
    const std::vector<std::string> words = vocabulary(9000, "occurrence");
    // Each word several times, out of order, with counts up to 2^40 so that
    // a count narrowed anywhere to 32 bits would show.
    std::vector<std::string> sequence;
    std::vector<std::int64_t> counts;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::size_t at = (i * 7919 + static_cast<std::size_t>(round) * 31) % words.size();
            sequence.push_back(words[at]);
            counts.push_back(at % 97 == 0 ? std::int64_t(1) << 40 : 1 + std::int64_t(at % 5));
        }
    }
    std::map<std::string, std::int64_t> expected;
    Entries expectedOrder;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (expected.find(sequence[i]) == expected.end()) {
            expectedOrder.emplace_back(sequence[i], 0);
        }
        expected[sequence[i]] += counts[i];
    }
    for (auto& [word, count] : expectedOrder) {
        count = expected[word];
    }

    CountMap single;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        // A count of 1 by add, the others by addOccurrences, both on one word.
        if (counts[i] == 1) {
            single.add(sequence[i]);
        } else {
            single.addOccurrences(sequence[i], counts[i]);
        }
    }
    EXPECT_EQ(entriesOf(single), expectedOrder);

    const PaddedWords text = padded(sequence);
    CountMap batched;
    const std::size_t batchSizes[] = {1, 255, 256, 257, 1000, 3};
    for (std::size_t done = 0, next = 0; done < sequence.size(); ++next) {
        const std::size_t size = std::min(batchSizes[next % 6], sequence.size() - done);
        batched.addAllOccurrences(text.views.data() + done, counts.data() + done, size);
        done += size;
    }
    EXPECT_EQ(batched.size(), expected.size());
    EXPECT_EQ(entriesOf(batched), expectedOrder);
    for (const auto& [word, count] : expected) {
        ASSERT_EQ(batched.countOf(word), count) << word;
    }
}

TEST(CountMapOccurrences, MixWithAddAllInOneTable) {
    const std::vector<std::string> words = vocabulary(600, "mixed");
    const PaddedWords text = padded(words);
    const std::vector<std::int64_t> fives(words.size(), 5);
    CountMap countMap;
    countMap.addAll(text.views.data(), 300);
    countMap.addAllOccurrences(text.views.data(), fives.data(), words.size());
    countMap.addAll(text.views.data(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(countMap.countOf(words[i]), i < 300 ? 7 : 6) << words[i];
    }
    EXPECT_EQ(countMap.size(), words.size());
}

// Spilling: the entries of one table, as it yields them, poured into
// another that already holds some of the words.
TEST(CountMapOccurrences, PourOneTableIntoAnother) {
    const std::vector<std::string> words = vocabulary(6000, "poured");
    CountMap source;
    for (std::size_t i = 0; i < words.size(); ++i) {
        source.addOccurrences(words[i], 1 + std::int64_t(i % 7));
    }
    std::vector<std::string_view> views;
    std::vector<std::int64_t> counts;
    for (const auto& [word, count] : source) {
        views.push_back(word);
        counts.push_back(count);
    }
    CountMap target;
    target.add(words[5999]);
    target.addAllOccurrences(views.data(), counts.data(), views.size());
    target.addAllOccurrences(views.data(), counts.data(), views.size());
    EXPECT_EQ(target.size(), words.size());
    EXPECT_EQ((*target.begin()).word, words[5999]);
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(target.countOf(words[i]), 2 * (1 + std::int64_t(i % 7)) + (i == 5999 ? 1 : 0))
            << words[i];
    }
}

// A tally made of the words a..., then b..., then c..., each counted apart.
struct ThreeParts {
    std::vector<CountMap> parts;
    Entries joined;
};

ThreeParts threeParts() {
    ThreeParts result;
    const int sizes[] = {5000, 1, 7000};
    for (int part = 0; part < 3; ++part) {
        CountMap countMap;
        const std::vector<std::string> words =
            vocabulary(sizes[part], std::string(1, char('a' + part)));
        for (std::size_t i = 0; i < words.size(); ++i) {
            countMap.addOccurrences(words[i], 1 + std::int64_t(i % 9));
        }
        for (const auto& entry : entriesOf(countMap)) {
            result.joined.push_back(entry);
        }
        result.parts.push_back(std::move(countMap));
    }
    return result;
}

TEST(CountMapJoin, AppendsDisjointTalliesInOrder) {
    const ThreeParts three = threeParts();
    CountMap joined;
    for (const CountMap& part : three.parts) {
        joined.appendDisjoint(part);
    }
    EXPECT_EQ(joined.size(), three.joined.size());
    EXPECT_EQ(entriesOf(joined), three.joined);
    // Before any add, countOf reads the records in turn: a few words will do.
    for (const std::size_t at : {std::size_t(0), std::size_t(5000), three.joined.size() - 1}) {
        EXPECT_EQ(joined.countOf(three.joined[at].first), three.joined[at].second);
    }
    EXPECT_EQ(joined.countOf("absent"), 0);
    // The parts are untouched.
    EXPECT_EQ(three.parts[1].size(), 1u);

    // Adding finds the appended words again, from every part, and new ones.
    const std::string& first = three.joined.front().first;
    const std::string& last = three.joined.back().first;
    joined.add(first);
    joined.addOccurrences(last, 10);
    joined.add("after the join");
    EXPECT_EQ(joined.countOf(first), three.joined.front().second + 1);
    EXPECT_EQ(joined.countOf(last), three.joined.back().second + 10);
    EXPECT_EQ(joined.countOf("after the join"), 1);
    EXPECT_EQ(joined.size(), three.joined.size() + 1);
    for (const auto& [word, count] : three.joined) {
        if (word != first && word != last) {
            ASSERT_EQ(joined.countOf(word), count) << word;
        }
    }
    // And the batched form too, whose lookups run on the rebuilt index.
    const PaddedWords text = padded({three.joined[4321].first, "batched new"});
    joined.addAll(text.views.data(), text.views.size());
    EXPECT_EQ(joined.countOf(three.joined[4321].first), three.joined[4321].second + 1);
    EXPECT_EQ(joined.countOf("batched new"), 1);
}

// Joining onto a table that has words of its own and an index in use, and
// with empty tables on either side.
TEST(CountMapJoin, AppendsOntoWordsAlreadyCounted) {
    const ThreeParts three = threeParts();
    CountMap joined;
    joined.addOccurrences(three.joined.front().first, three.joined.front().second);
    joined.appendDisjoint(CountMap());
    EXPECT_EQ(entriesOf(joined), Entries(three.joined.begin(), three.joined.begin() + 1));

    CountMap rest;
    rest.appendDisjoint(CountMap());
    EXPECT_TRUE(rest.empty());
    for (auto entry = three.joined.begin() + 1; entry != three.joined.end(); ++entry) {
        rest.addOccurrences(entry->first, entry->second);
    }
    joined.appendDisjoint(rest);
    EXPECT_EQ(entriesOf(joined), three.joined);
    joined.releaseIndex();
    joined.appendDisjoint(CountMap());
    joined.add(three.joined[100].first);
    EXPECT_EQ(joined.countOf(three.joined[100].first), three.joined[100].second + 1);
    EXPECT_EQ(joined.size(), three.joined.size());
}

// The routing hash: a function of the word's bytes and the seeds alone,
// whichever form computes it, and another function for other seeds.
TEST(CountMapHash, DependsOnTheBytesAndTheSeedsOnly) {
    const HashSeeds seeds{1, 2, 3};
    const HashSeeds others{1, 2, 4};
    const std::vector<std::string> words = vocabulary(2000, "hash");
    const PaddedWords text = padded(words);
    std::set<std::uint64_t> hashes;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string copy = words[i];
        const std::uint64_t hash = hashWord(words[i], seeds);
        ASSERT_EQ(hashWord(copy, seeds), hash);
        const std::string_view view = text.views[i];
        ASSERT_EQ(hashWord(headOfPadded(view.data(), view.size()), view.data(), view.size(), seeds),
                  hash);
        ASSERT_EQ(hashWord(headOf(view), view.data(), view.size(), seeds), hash);
        hashes.insert(hash);
        changed += hashWord(words[i], others) != hash ? 1 : 0;
    }
    EXPECT_EQ(hashes.size(), words.size());
    EXPECT_EQ(changed, words.size());
    // The empty word and NUL bytes are words like any other.
    EXPECT_NE(hashWord("", seeds), hashWord(std::string_view("\0", 1), seeds));
    EXPECT_NE(hashWord(std::string_view("\0", 1), seeds),
              hashWord(std::string_view("\0\0", 2), seeds));
}

TEST(CountMapHash, RandomSeedsDifferFromCallToCall) {
    std::set<std::uint64_t> drawn;
    for (int i = 0; i < 8; ++i) {
        const HashSeeds seeds = randomHashSeeds();
        drawn.insert(seeds.s0);
        drawn.insert(seeds.s1);
        drawn.insert(seeds.s2);
    }
    EXPECT_EQ(drawn.size(), 24u);
}

// A table with seeds of its own counts as any other.
TEST(CountMapHash, TablesWithOtherSeedsCountAlike) {
    const std::vector<std::string> words = vocabulary(7000, "seeded");
    CountMap fixed(HashSeeds{1, 2, 3});
    CountMap drawn(randomHashSeeds());
    for (std::size_t i = 0; i < words.size() * 2; ++i) {
        fixed.add(words[i * 13 % words.size()]);
        drawn.add(words[i * 13 % words.size()]);
    }
    EXPECT_EQ(entriesOf(fixed), entriesOf(drawn));
    EXPECT_EQ(fixed.countOf(words[17]), 2);
    EXPECT_EQ(drawn.countOf(words[17]), 2);
}

// The i-th of a stream of 8-letter words that look random: the shape of
// word the collision tests use, so that only where the hashes fall differs.
std::string letterWord(std::uint64_t i) {
    std::uint64_t bits = (i + 1) * 0x9e3779b97f4a7c15ULL;
    std::string word(8, 'a');
    for (char& letter : word) {
        letter = static_cast<char>('a' + bits % 26);
        bits /= 26;
    }
    return word;
}

// `n` distinct words whose hashes under `seeds` share bits 4 to 11: under
// those seeds they all start their probes within 16 slots of one another in
// an index of 4,096 slots, and make one run of full slots, as a text written
// against known seeds would.  (Leaving the lowest 4 bits free makes finding
// them 16 times faster.)
std::vector<std::string> collidingWords(const HashSeeds& seeds, std::size_t n) {
    const auto window = [&](const std::string& word) { return hashWord(word, seeds) & 0xFF0; };
    const std::uint64_t target = window(letterWord(0));
    std::vector<std::string> words;
    for (std::uint64_t i = 0; words.size() < n; ++i) {
        std::string word = letterWord(i);
        if (window(word) == target) {
            words.push_back(std::move(word));
        }
    }
    return words;
}

struct CollisionCase {
    const char* name;
    bool batched;
};

// 2,000 words in an index of 4,096 slots, all colliding, each counted 20
// times: with no defence the lookups step through a run of up to 2,000
// slots, some 40 million steps against some 20,000 for random words of the
// same shape.  Fresh seeds must bring them within a small factor, with every
// count still right.
TEST(CountMapCollisions, CraftedWordsCostAboutWhatRandomOnesDo) {
    const HashSeeds known{0x0123456789abcdefULL, 0xfedcba9876543210ULL, 0x0f1e2d3c4b5a6978ULL};
    const std::size_t n = 2000;
    const int repeats = 20;
    const std::vector<std::string> crafted = collidingWords(known, n);
    std::vector<std::string> plain;
    for (std::uint64_t i = 0; plain.size() < n; ++i) {
        plain.push_back(letterWord(i * 7 + 3));
    }
    const auto count = [&](const std::vector<std::string>& words, bool batched) {
        std::vector<std::string> sequence;
        for (int round = 0; round < repeats; ++round) {
            sequence.insert(sequence.end(), words.begin(), words.end());
        }
        CountMap countMap(known);
        if (batched) {
            const PaddedWords text = padded(sequence);
            countMap.addAll(text.views.data(), text.views.size());
        } else {
            for (const std::string& word : sequence) {
                countMap.add(word);
            }
        }
        EXPECT_EQ(countMap.size(), n);
        for (const std::string& word : words) {
            EXPECT_EQ(countMap.countOf(word), repeats) << word;
        }
        return countMap.probeStats();
    };
    for (const CollisionCase& testCase : {CollisionCase{"batched", true}, {"single", false}}) {
        SCOPED_TRACE(testCase.name);
        const CountMap::ProbeStats craftedStats = count(crafted, testCase.batched);
        const CountMap::ProbeStats plainStats = count(plain, testCase.batched);
        EXPECT_EQ(plainStats.reseeds, 0u);
        EXPECT_GE(craftedStats.reseeds, 1u);
        EXPECT_LT(craftedStats.steps, 8 * plainStats.steps)
            << "random words: " << plainStats.steps << " steps";
    }
}

}  // namespace
