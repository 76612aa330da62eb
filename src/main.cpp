#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include "counting.h"
#include "documents.h"
#include "messages.h"
#include "output.h"
#include "report.h"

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

int countInput(const QString& path, const QString& programName, bool alphabetical, bool countOnly) {
    if (!checkFile(QFileInfo(path), programName)) {
        return 1;
    }
    std::optional<WordCounts> counts = countFile(path);
    if (!counts) {
        printNotReadable(programName);
        return 1;
    }
    if (counts->overlongWord) {
        printOverlongWord();
        return 1;
    }
    if (countOnly) {
        printCountSummary(*counts);
        return 0;
    }
    // The report only walks the words: their index goes before it sorts
    // them, which for millions of words needs the memory.
    counts->countMap.releaseIndex();
    printWordReport(counts->countMap, alphabetical, 1);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.setApplicationDescription(description());
    QCoreApplication::setApplicationName(QStringLiteral("lexitally"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.5"));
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
    const int status =
        countInput(positionalArguments.first(), programName, alphabetical, countOnly);
    return finishOutput(status);
}
