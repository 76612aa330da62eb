// Handing a worker's tally over to the shards, and joining them at the end.
#include "tally/sharedtally.h"

#include <string_view>
#include <utility>

SharedTally::SharedTally(unsigned shardCount)
    : shards(shardCount), locks(new std::mutex[shardCount]), routing(randomHashSeeds()) {}

void handOver(WordCounts& own, SharedTally& shared, unsigned worker) {
    const std::size_t shardCount = shared.shards.size();
    std::vector<std::vector<std::string_view>> words(shardCount);
    std::vector<std::vector<std::int64_t>> counts(shardCount);
    for (auto& list : words) {
        list.reserve(own.countMap.size() / shardCount + 16);
    }
    for (auto& list : counts) {
        list.reserve(own.countMap.size() / shardCount + 16);
    }
    for (const CountMap::Entry entry : own.countMap) {
        // The high half of the hash picks the shard; the shard's own table
        // hashes with seeds of its own, so its slots do not follow the same
        // bits.
        const std::uint64_t hash = hashWord(entry.word, shared.routing);
        const auto shard = static_cast<std::size_t>(((hash >> 32) * shardCount) >> 32);
        words[shard].push_back(entry.word);
        counts[shard].push_back(entry.count);
    }
    // Shards that another worker holds are passed over and come back to:
    // workers that hand over at the same time then fill different shards
    // rather than queue for the same one.  A round in which every shard
    // left is held waits for the first of them.
    std::vector<std::size_t> left;
    left.reserve(shardCount);
    for (std::size_t step = 0; step < shardCount; ++step) {
        const std::size_t shard = (worker + step) % shardCount;
        if (!words[shard].empty()) {
            left.push_back(shard);
        }
    }
    const auto pour = [&](std::size_t shard) {
        // The words view the worker's own table, which the arena's spare
        // bytes let be read 16 bytes at a time, as the batch asks.
        shared.shards[shard].addAllOccurrences(words[shard].data(), counts[shard].data(),
                                               words[shard].size());
    };
    while (!left.empty()) {
        std::vector<std::size_t> held;
        for (const std::size_t shard : left) {
            std::unique_lock<std::mutex> lock(shared.locks[shard], std::try_to_lock);
            if (lock.owns_lock()) {
                pour(shard);
            } else {
                held.push_back(shard);
            }
        }
        if (!held.empty() && held.size() == left.size()) {
            const std::lock_guard<std::mutex> lock(shared.locks[held.front()]);
            pour(held.front());
            held.erase(held.begin());
        }
        left = std::move(held);
    }
    {
        const std::lock_guard<std::mutex> lock(shared.wordsMutex);
        shared.words += own.words;
        shared.decodedStretches += own.decodedStretches;
    }
    own.words = 0;
    own.decodedStretches = 0;
    own.countMap.clear();
}

WordCounts joinShards(SharedTally& shared) {
    WordCounts joined;
    joined.words = shared.words;
    joined.decodedStretches = shared.decodedStretches;
    if (shared.shards.empty()) {
        return joined;
    }
    joined.countMap = std::move(shared.shards.front());
    for (std::size_t shard = 1; shard < shared.shards.size(); ++shard) {
        joined.countMap.appendDisjoint(shared.shards[shard]);
        shared.shards[shard] = CountMap();
    }
    shared.shards.clear();
    return joined;
}
