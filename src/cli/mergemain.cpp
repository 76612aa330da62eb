// The entry point of lexitally-merge: parses the command line, dispatches,
// and exits.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "cli/arguments.h"
#include "cli/descriptors.h"
#include "merge/mergedreports.h"
#include "report/output.h"
#include "threads/workercount.h"
#include "version.h"

namespace {

QString description() {
    return QCoreApplication::translate(
        "merge",
        "Adds up alphabetical reports of lexitally (lexitally -w) and prints the report of the "
        "sum:\nthe one lexitally prints for the texts the reports were made from.\n"
        "(<the number of identical words>) <word>\n"
        "Copyright (C) 2023 The lexitally developers\n"
        "Project page: see the README of the source distribution\n"
        "Contact: lexitally developers <lexitally@example.org>\n"
        "This program is free software under the GNU GPL version 3 or later; see lexitally -l.");
}

QCommandLineOption makeOption(const QStringList& names, const char* descriptionText) {
    return QCommandLineOption(names, QCoreApplication::translate("merge", descriptionText),
                              QString(), QString());
}

// Merges, or when memory runs out on the way says so and ends the process
// at once: the exit handlers would flush a report cut short.
int mergeWithinMemory(const QList<QByteArray>& names, MergedReport report, unsigned workers) {
    try {
        return printMergedReport(names, report, workers);
    } catch (const std::bad_alloc&) {
        std::fputs("lexitally-merge: out of memory while merging the reports\n", stderr);
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    openClosedStandardDescriptors();
    prepareForThreads();
    const QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.setApplicationDescription(description());
    QCoreApplication::setApplicationName(QStringLiteral("lexitally-merge"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(applicationVersion));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QCoreApplication::translate("merge", "<report>..."),
        QCoreApplication::translate(
            "merge", "Reports of lexitally -w, each possibly compressed; - for standard input."),
        QString());
    const QCommandLineOption countOption = makeOption(
        {QStringLiteral("c"), QStringLiteral("count")},
        "Does not print the words. Counts the number of words and the number of unique words.\n"
        "<words> (<unique words>)");
    const QCommandLineOption wordOption =
        makeOption({QStringLiteral("w"), QStringLiteral("word")},
                   "Sort the words alphabetically. (Default is to sort by number of occurrences.)");
    parser.addOption(countOption);
    parser.addOption(wordOption);

    finishOutputAtExit();
    parser.process(application);

    const QStringList positionalArguments = parser.positionalArguments();
    if (positionalArguments.isEmpty()) {
        std::fputs("lexitally-merge: no report to merge (see lexitally-merge -h)\n", stderr);
        return finishOutput(1);
    }
    const char* const threadSetting = std::getenv("LEXITALLY_THREADS");
    const std::optional<unsigned> workers = workerCount(threadSetting);
    if (!workers) {
        std::fprintf(stderr,
                     "lexitally-merge: LEXITALLY_THREADS must be an integer from 1 to %u, not "
                     "\"%s\"\n",
                     maxWorkers, threadSetting);
        return finishOutput(1);
    }
    const MergedReport report = parser.isSet(countOption)  ? MergedReport::summary
                                : parser.isSet(wordOption) ? MergedReport::alphabetical
                                                           : MergedReport::frequency;
    // QCoreApplication has taken its own options out of argv by now.
    const QList<QByteArray> argumentBytes(argv, argv + argc);
    const QList<QByteArray> names = positionalArgumentBytes(argumentBytes, positionalArguments);
    return finishOutput(mergeWithinMemory(names, report, *workers));
}
