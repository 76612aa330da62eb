// The tally the workers of one run hand their words over to, cut into shards.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tally/countmap.h"
#include "tally/wordcounts.h"

// The tally that the workers of one run hand their own tallies over to.  It
// is cut into shards by a hash of the word, each shard the only home of its
// words and guarded by a mutex of its own, so that workers handing over at
// the same time mostly work on different shards, and the vocabulary is held
// once however many workers there are.
struct SharedTally {
    explicit SharedTally(unsigned shardCount);

    std::vector<CountMap> shards;
    std::unique_ptr<std::mutex[]> locks;
    HashSeeds routing;
    std::mutex wordsMutex;
    std::int64_t words = 0;
    std::size_t decodedStretches = 0;
};

// Adds a worker's tally to the shared one and empties it.  `worker` picks
// the shard it starts with, so that workers handing over at once start on
// different shards.
void handOver(WordCounts& own, SharedTally& shared, unsigned worker);

// The shards joined into one tally, with every word counted; the shared
// tally is left empty.
WordCounts joinShards(SharedTally& shared);
