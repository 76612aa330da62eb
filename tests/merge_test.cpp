// The merge on ranges of words against the merge in one range: the same
// words, the same lines taken aside, the same fault named, on random
// reports in order and on reports spoiled in every way the merge refuses;
// and both against a sum of the lines made with QString's own order.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "merge/rangemerge.h"
#include "merge/reportinput.h"

namespace {

struct Line {
    std::string word;
    std::int64_t count;
};

// The merged words as one report, "word (count)" a line.
struct Collected : MergedWords {
    void add(std::string_view word, std::int64_t count) override {
        text += std::string(word) + " (" + std::to_string(count) + ")\n";
        words.emplace_back(word);
        counts.push_back(count);
    }
    std::string text;
    std::vector<std::string> words;
    std::vector<std::int64_t> counts;
};

struct Outcome {
    std::string merged;
    std::vector<std::string> words;
    std::vector<std::int64_t> counts;
    MergeResult result;
};

Outcome mergeFiles(const std::vector<QString>& paths, unsigned workers,
                   std::int64_t bytesPerRange) {
    std::vector<std::unique_ptr<ReportInput>> inputs;
    for (const QString& path : paths) {
        inputs.push_back(std::make_unique<ReportInput>());
        EXPECT_EQ(inputs.back()->open(QFile::encodeName(path), 1), 0);
    }
    std::vector<std::unique_ptr<Collected>> sinks;
    Outcome outcome;
    outcome.result = mergeReports(
        inputs, workers,
        [&sinks]() -> MergedWords& { return *sinks.emplace_back(std::make_unique<Collected>()); },
        bytesPerRange);
    for (const auto& sink : sinks) {
        outcome.merged += sink->text;
        outcome.words.insert(outcome.words.end(), sink->words.begin(), sink->words.end());
        outcome.counts.insert(outcome.counts.end(), sink->counts.begin(), sink->counts.end());
    }
    return outcome;
}

bool qstringBefore(const std::string& a, const std::string& b) {
    return QString::fromStdString(a) < QString::fromStdString(b);
}

// A random vocabulary from pieces that the UTF-16 order and the byte order
// put apart, with '?' among them.
std::vector<std::string> vocabulary(std::mt19937& random, std::size_t size) {
    const std::vector<std::string> pieces = {
        "a",
        "b",
        "Z",
        "?",
        "(",
        "1",
        "\xC3\xA9",
        "\xF0\x9F\x98\x80",
        "\xEE\x80\x80",
        "\xEF\xBF\xBD",
    };
    std::vector<std::string> words;
    for (std::size_t i = 0; i < size; ++i) {
        std::string word;
        const std::size_t length = 1 + random() % 4;
        for (std::size_t c = 0; c < length; ++c) {
            word += pieces[random() % pieces.size()];
        }
        words.push_back(word);
    }
    std::sort(words.begin(), words.end(), qstringBefore);
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// A report in order of some of the words; then, as lexitally prints words
// that held a surrogate, lines with a '?' put where they do not belong,
// some of them twice.
std::vector<Line> randomReport(std::mt19937& random, const std::vector<std::string>& words) {
    std::vector<Line> lines;
    for (const std::string& word : words) {
        if (random() % 3 == 0) {
            lines.push_back({word, 1 + std::int64_t(random() % 1000)});
        }
    }
    for (std::size_t i = 0; i < lines.size() / 10; ++i) {
        const std::string& word = words[random() % words.size()];
        if (word.find('?') != std::string::npos) {
            const std::size_t place = random() % (lines.size() + 1);
            lines.insert(lines.begin() + std::ptrdiff_t(place), {word, 1});
        }
    }
    return lines;
}

QByteArray textOf(const std::vector<Line>& lines) {
    QByteArray text;
    for (const Line& line : lines) {
        text += QByteArray::fromStdString(line.word) + " (" +
                QByteArray::number(qlonglong(line.count)) + ")\n";
    }
    return text;
}

// The reports spoiled in one of the ways the merge refuses.
QByteArray spoiled(std::mt19937& random, std::vector<Line> lines) {
    if (lines.size() < 2) {
        return "x (0)\n";
    }
    const std::size_t at = 1 + random() % (lines.size() - 1);
    switch (random() % 4) {
        case 0:
            std::swap(lines[at - 1], lines[at]);
            break;
        case 1:
            lines[at].count = 0;
            break;
        case 2:
            lines.insert(lines.begin() + std::ptrdiff_t(at), lines[at]);
            break;
        default: {
            QByteArray text = textOf(lines);
            text.insert(int(random() % std::size_t(text.size())), "\n\n");
            return text;
        }
    }
    return textOf(lines);
}

// The same fault, or the same words; what a faulty merge gave besides its
// fault is never reported.
void expectSameMerge(const Outcome& ranged, const Outcome& whole) {
    ASSERT_EQ(ranged.result.fault.has_value(), whole.result.fault.has_value());
    if (whole.result.fault) {
        EXPECT_EQ(int(ranged.result.fault->kind), int(whole.result.fault->kind));
        EXPECT_EQ(ranged.result.fault->input, whole.result.fault->input);
        EXPECT_EQ(ranged.result.fault->line, whole.result.fault->line);
        return;
    }
    EXPECT_EQ(ranged.merged, whole.merged);
    ASSERT_EQ(ranged.result.aside.size(), whole.result.aside.size());
    for (std::size_t i = 0; i < whole.result.aside.size(); ++i) {
        EXPECT_EQ(ranged.result.aside[i].word, whole.result.aside[i].word);
        EXPECT_EQ(ranged.result.aside[i].count, whole.result.aside[i].count);
    }
    EXPECT_EQ(ranged.result.words, whole.result.words);
}

TEST(MergeInRanges, MergesAsOneRangeDoes) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<std::string> words = vocabulary(random, 50 + random() % 400);
        const QTemporaryDir directory;
        ASSERT_TRUE(directory.isValid());
        std::vector<QString> paths;
        std::map<std::string, std::int64_t, decltype(&qstringBefore)> expected(qstringBefore);
        const bool spoil = seed % 2 == 0;
        const std::size_t reports = 1 + random() % 6;
        for (std::size_t r = 0; r < reports; ++r) {
            const std::vector<Line> lines = randomReport(random, words);
            for (const Line& line : lines) {
                expected[line.word] += line.count;
            }
            paths.push_back(directory.filePath(QString::number(r)));
            QFile file(paths.back());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(spoil && random() % 2 == 0 ? spoiled(random, lines) : textOf(lines));
        }
        const Outcome whole = mergeFiles(paths, 1, std::int64_t(1) << 40);
        for (const unsigned workers : {2u, 7u}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            expectSameMerge(mergeFiles(paths, workers, 64), whole);
        }
        if (whole.result.fault) {
            continue;
        }
        // The merged words in order, each once, and with those aside the
        // sums of every line.
        EXPECT_TRUE(std::is_sorted(whole.words.begin(), whole.words.end(), qstringBefore));
        EXPECT_EQ(std::adjacent_find(whole.words.begin(), whole.words.end()), whole.words.end());
        std::map<std::string, std::int64_t, decltype(&qstringBefore)> merged(qstringBefore);
        for (std::size_t i = 0; i < whole.words.size(); ++i) {
            merged[whole.words[i]] += whole.counts[i];
        }
        for (const AsideWord& aside : whole.result.aside) {
            merged[aside.word] += aside.count;
        }
        EXPECT_TRUE(merged == expected);
    }
}

// Words longer than the buffer a range reads each piece through, where the
// reports are cut.
TEST(MergeInRanges, WordsLongerThanAPieceBuffer) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    std::vector<QString> paths;
    for (int r = 0; r < 3; ++r) {
        std::vector<Line> lines;
        for (int w = 0; w < 40; ++w) {
            const std::size_t length = w % 7 == r ? 100000 : 3;
            lines.push_back({std::string(length, char('a' + w / 26)) + char('a' + w % 26), 1 + r});
        }
        std::sort(lines.begin(), lines.end(),
                  [](const Line& a, const Line& b) { return qstringBefore(a.word, b.word); });
        paths.push_back(directory.filePath(QString::number(r)));
        QFile file(paths.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(textOf(lines));
    }
    const Outcome whole = mergeFiles(paths, 1, std::int64_t(1) << 40);
    ASSERT_FALSE(whole.result.fault.has_value());
    // Each of the 40 short words, and the long ones of the 18 places w
    // where w % 7 names a report.
    EXPECT_EQ(whole.words.size(), 58u);
    expectSameMerge(mergeFiles(paths, 4, 1000), whole);
}

}  // namespace
