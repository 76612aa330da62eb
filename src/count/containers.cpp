// Counting the files of a container into one tally, several small files at
// once.
#include "count/containers.h"

#include <QTextCodec>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "archive/containerreader.h"
#include "count/inmemory.h"
#include "threads/taskpool.h"

namespace {

// The counts of the files so far, which the workers add theirs to.
class Tally {
public:
    void add(WordCounts&& file) {
        const std::lock_guard<std::mutex> lock(mutex);
        addFileCounts(total, std::move(file));
        stop = total.readFailed() || total.overlongWord;
    }

    bool stopped() {
        const std::lock_guard<std::mutex> lock(mutex);
        return stop;
    }

    WordCounts take() {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::move(total);
    }

private:
    std::mutex mutex;
    WordCounts total;
    bool stop = false;
};

// Qt fills its cache of codecs the first time each is asked for, and two
// threads asking at once race: every codec the files may need (the locale's,
// UTF-8, and those a byte-order mark names) is asked for here, before files
// are counted several at once.
void lookUpCodecs() {
    QTextCodec::codecForLocale();
    utf8Codec();
    for (const int mib : {106, 1013, 1014, 1015, 1017, 1018, 1019}) {
        QTextCodec::codecForMib(mib);
    }
}

}  // namespace

WordCounts countContainer(QIODevice& device, Container format, const CountingOptions& options,
                          const CountMember& countMember) {
    ContainerReader reader(device, format);
    Tally tally;
    // The reader's thread reads headers while the pool's threads count, and
    // counts with them once enough files wait: the windows waiting for a
    // worker stay few, however many files the container holds.
    if (options.workers > 1) {
        lookUpCodecs();
    }
    TaskPool pool(options.workers);
    // Small members go to the workers in batches of about a megabyte, so
    // that a container of many tiny files is not a task and a hand-over for
    // each.  Once enough batches wait, the reader's thread counts with the
    // workers: the members waiting stay few, however many files the
    // container holds.
    constexpr std::int64_t batchBytes = 1 << 20;
    constexpr std::size_t batchMembers = 256;
    const unsigned waitingMost = 2 * options.workers;
    unsigned waiting = 0;
    std::vector<std::shared_ptr<QIODevice>> batch;
    std::int64_t batched = 0;
    const auto handOver = [&] {
        if (batch.empty()) {
            return;
        }
        pool.submit([&tally, &countMember, members = std::move(batch)] {
            WordCounts own;
            for (const std::shared_ptr<QIODevice>& member : members) {
                addFileCounts(own, countMember(*member, 1));
                if (own.readFailed() || own.overlongWord) {
                    break;
                }
            }
            tally.add(std::move(own));
        });
        batch.clear();
        batched = 0;
        if (++waiting == waitingMost) {
            pool.wait();
            waiting = 0;
        }
    };
    while (QIODevice* const member = reader.nextMember()) {
        const bool small =
            reader.memberStandsAlone() && reader.memberStoredBytes() < 2 * options.bytesPerWorker;
        if (options.workers > 1 && small) {
            // The member reads the file by its descriptor, which outlives
            // the pool.
            batched += reader.memberStoredBytes();
            batch.push_back(reader.takeMember());
            if (batched >= batchBytes || batch.size() == batchMembers) {
                handOver();
            }
        } else {
            // Read in order here, or large enough for all the workers: the
            // files being counted finish first.
            handOver();
            pool.wait();
            waiting = 0;
            tally.add(countMember(*member, options.workers));
        }
        if (tally.stopped() || reader.failed()) {
            break;
        }
    }
    handOver();
    pool.wait();
    WordCounts total = tally.take();
    if (reader.failed()) {
        total.failRead(reader.failure());
    }
    return total;
}

void addFileCounts(WordCounts& total, WordCounts&& file) {
    total.words += file.words;
    total.overlongWord = total.overlongWord || file.overlongWord;
    if (file.readFailed()) {
        total.failRead(file.readFailure);
    }
    total.mayHoldSurrogates = total.mayHoldSurrogates || file.mayHoldSurrogates;
    total.decodedStretches += file.decodedStretches;
    if (total.countMap.empty()) {
        std::swap(total.countMap, file.countMap);
        return;
    }
    // Poured in batches, whose lookups are set off together; the words a
    // table yields are padded as the batches need.
    constexpr std::size_t batch = 256;
    std::vector<std::string_view> words;
    std::vector<std::int64_t> counts;
    words.reserve(batch);
    counts.reserve(batch);
    const auto pour = [&] {
        total.countMap.addAllOccurrences(words.data(), counts.data(), words.size());
        words.clear();
        counts.clear();
    };
    for (const auto& [word, count] : file.countMap) {
        words.push_back(word);
        counts.push_back(count);
        if (words.size() == batch) {
            pour();
        }
    }
    pour();
}
