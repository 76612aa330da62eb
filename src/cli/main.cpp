// The entry point: parses the command line, dispatches, and exits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/arguments.h"
#include "cli/descriptors.h"
#include "cli/documents.h"
#include "cli/messages.h"
#include "count/counting.h"
#include "report/output.h"
#include "report/report.h"
#include "threads/workercount.h"
#include "version.h"

namespace {

QString description() {
    return QCoreApplication::translate(
        "main",
        "Counts the number of occurrences of words (separated by spaces) in a text file.\n"
        "(<the number of identical words>) <word>\n"
        "Copyright (C) 2023 The lexitally developers\n"
        "Project page: see the README of the source distribution\n"
        "Contact: lexitally developers <lexitally@example.org>\n"
        "This program is free software under the GNU GPL version 3 or later; see -l.");
}

QCommandLineOption makeOption(const QStringList& names, const char* descriptionText) {
    return QCommandLineOption(names, QCoreApplication::translate("main", descriptionText),
                              QString(), QString());
}

// Opens a file by the bytes of its name, which QFile would take as text,
// and counts it.  A directory opens here but not in QFile; it is refused the
// same way.
WordCounts countNativeFile(const QByteArray& nativePath, const CountingOptions& options) {
    WordCounts refused;
    const int descriptor = open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        refused.failRead(std::strerror(errno));
        return refused;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        refused.failRead(std::strerror(errno));
    } else if (S_ISDIR(status.st_mode)) {
        refused.failRead(std::strerror(EISDIR));
    }
    QFile file;
    if (!refused.readFailed() && !file.open(descriptor, QIODevice::ReadOnly | QIODevice::Text,
                                            QFileDevice::AutoCloseHandle)) {
        refused.failRead(file.errorString().toStdString());
    }
    if (refused.readFailed()) {
        close(descriptor);
        return refused;
    }
    return countFile(file, options);
}

// `path` is the parser's text of the file name, `nativePath` the bytes it was
// given as.  Where the text gives those bytes back, Qt opens the file by its
// text as always; otherwise only the bytes name the file.  `stage` follows
// the run, for the message should memory run out.
int countInput(const QString& path, const QByteArray& nativePath, const QString& programName,
               bool alphabetical, bool countOnly, RunStage& stage) {
    // Refused before the file is looked at.
    const char* const threadSetting = std::getenv("LEXITALLY_THREADS");
    const std::optional<unsigned> workers = workerCount(threadSetting);
    if (!workers) {
        printBadThreadCount(threadSetting);
        return 1;
    }
    if (!checkFile(nativePath, programName)) {
        return 1;
    }
    CountingOptions options;
    options.workers = *workers;
    const bool nameIsText = QFile::encodeName(path) == nativePath;
    WordCounts counts =
        nameIsText ? countFile(path, options) : countNativeFile(nativePath, options);
    if (counts.readFailed()) {
        printNotReadable(programName, nativePath, counts.readFailure);
        return 1;
    }
    if (counts.overlongWord) {
        printOverlongWord();
        return 1;
    }
    if (countOnly) {
        printCountSummary(counts);
        return 0;
    }
    // The report only walks the words: their index goes before it sorts
    // them, which for millions of words needs the memory.
    counts.countMap.releaseIndex();
    stage = RunStage::sorting;
    const std::vector<CountedWord> entries =
        wordsInReportOrder(counts.countMap, alphabetical, *workers);
    stage = RunStage::printing;
    printWordReport(entries, alphabetical, *workers, counts.mayHoldSurrogates);
    return 0;
}

// Counts and reports, or when memory runs out on the way, says so, naming the
// stage, and ends the process.  The messages are made before counting: once
// memory is gone they could not be.  The stack is unwound by then, the tally
// freed.
int countInputWithinMemory(const QString& path, const QByteArray& nativePath,
                           const QString& programName, bool alphabetical, bool countOnly) {
    const std::array<QByteArray, 3> outOfMemory{outOfMemoryLine(RunStage::counting, nativePath),
                                                outOfMemoryLine(RunStage::sorting, nativePath),
                                                outOfMemoryLine(RunStage::printing, nativePath)};
    RunStage stage = RunStage::counting;
    try {
        return countInput(path, nativePath, programName, alphabetical, countOnly, stage);
    } catch (const std::bad_alloc&) {
        const QByteArray& line = outOfMemory[static_cast<std::size_t>(stage)];
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        // At once, without the exit handlers: they would flush what the
        // report has buffered, and a report cut short must not pass for one.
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
    QCoreApplication::setApplicationName(QStringLiteral("lexitally"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(applicationVersion));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QCoreApplication::translate("main", "<input file>"),
        QCoreApplication::translate("main", "Full path and extension to the input file."),
        QString());

    const QCommandLineOption countOption = makeOption(
        {QStringLiteral("c"), QStringLiteral("count")},
        "Does not print the words. Counts the number of words and the number of unique words.\n"
        "<words> (<unique words>)");
    const QCommandLineOption historyOption =
        makeOption({QStringLiteral("history")}, "Displays version history.");
    const QCommandLineOption licenseOption =
        makeOption({QStringLiteral("l"), QStringLiteral("license")}, "Displays the license.");
    const QCommandLineOption wordOption =
        makeOption({QStringLiteral("w"), QStringLiteral("word")},
                   "Sort the words alphabetically. (Default is to sort by number of occurrences.)");
    parser.addOption(countOption);
    parser.addOption(historyOption);
    parser.addOption(licenseOption);
    parser.addOption(wordOption);

    finishOutputAtExit();
    parser.process(application);

    const QStringList positionalArguments = parser.positionalArguments();
    const bool alphabetical = parser.isSet(wordOption);
    const bool countOnly = parser.isSet(countOption);
    const bool showLicense = parser.isSet(licenseOption);
    const bool showHistory = parser.isSet(historyOption);
    const QString programName = QString::fromUtf8(argv[0]);

    if (showLicense) {
        showDocument(QStringLiteral(":/txt/LICENSE"));
        return finishOutput(0);
    }
    if (showHistory) {
        showDocument(QStringLiteral(":/txt/CHANGELOG"));
        return finishOutput(0);
    }
    if (positionalArguments.isEmpty()) {
        printMissingInput(programName);
        return finishOutput(1);
    }
    // QCoreApplication has taken its own options out of argv by now, so
    // argv holds what the parser saw.
    const QList<QByteArray> argumentBytes(argv, argv + argc);
    const QByteArray nativePath =
        positionalArgumentBytes(argumentBytes, positionalArguments).first();
    const int status = countInputWithinMemory(positionalArguments.first(), nativePath, programName,
                                              alphabetical, countOnly);
    return finishOutput(status);
}
