// Counting the files of a container into one tally.
#include "count/containers.h"

#include <string_view>
#include <vector>

#include "archive/containerreader.h"

WordCounts countContainer(QIODevice& device, Container format, const CountMember& countMember) {
    ContainerReader reader(device, format);
    WordCounts total;
    while (QIODevice* const member = reader.nextMember()) {
        addFileCounts(total, countMember(*member));
        if (total.readFailed || total.overlongWord || reader.failed()) {
            break;
        }
    }
    total.readFailed = total.readFailed || reader.failed();
    return total;
}

void addFileCounts(WordCounts& total, WordCounts&& file) {
    total.words += file.words;
    total.overlongWord = total.overlongWord || file.overlongWord;
    total.readFailed = total.readFailed || file.readFailed;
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
