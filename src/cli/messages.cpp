// The messages the program answers bad input with, and the file check.
#include "cli/messages.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <cstdio>

#include "count/options.h"

#include "report/output.h"
#include "threads/workercount.h"

namespace {

void printComplaint(const QString& heading, const QString& programName) {
    printPiece(heading);
    printPiece(QLatin1Char('"') + programName + QLatin1String(" -h\""));
    printPiece(QCoreApplication::translate("main", " for help.\n"));
}

// The decision of checkFile, whichever way the file was looked at.
bool reportUnusable(bool exists, bool readable, const QString& programName) {
    if (!exists) {
        printComplaint(
            QCoreApplication::translate("main", "THE INPUT FILE COULD NOT BE FOUND\ntype: "),
            programName);
        return false;
    }
    if (!readable) {
        printNotReadable(programName);
        return false;
    }
    return true;
}

}  // namespace

void printMissingInput(const QString& programName) {
    printComplaint(QCoreApplication::translate("main", "NO VALID INPUT FILE\ntype: "), programName);
}

void printNotReadable(const QString& programName) {
    printComplaint(QCoreApplication::translate("main", "THE INPUT FILE IS NOT READABLE\ntype: "),
                   programName);
}

void printOverlongWord() {
    std::fprintf(stderr,
                 "lexitally: cannot count the input: it holds a word of more than %zu MiB\n",
                 maxWordBytes >> 20);
}

bool checkFile(const QFileInfo& fileInfo, const QString& programName) {
    return reportUnusable(fileInfo.exists(), fileInfo.isReadable(), programName);
}

bool checkFile(const QByteArray& nativePath, const QString& programName) {
    // What QFileInfo asks: stat follows a symbolic link, so a dangling one
    // does not exist, and readable means readable by this user.
    struct stat status {};
    const bool exists = stat(nativePath.constData(), &status) == 0;
    return reportUnusable(exists, exists && access(nativePath.constData(), R_OK) == 0, programName);
}

void printLibraryMissing(const QByteArray& nativePath, const char* reason) {
    const QByteArray line = "lexitally: " + nativePath + ": " + reason + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
}

void printBadThreadCount(const char* setting) {
    std::fprintf(stderr,
                 "lexitally: LEXITALLY_THREADS must be an integer from 1 to %u, not \"%s\"\n",
                 maxWorkers, setting);
}

QByteArray outOfMemoryLine(RunStage stage, const QByteArray& nativePath) {
    // "while counting" is the line scripts have known for any stage; the
    // report's stages, which start once the count is whole, say which.
    switch (stage) {
        case RunStage::counting:
            break;
        case RunStage::sorting:
            return "lexitally: out of memory while sorting the words of " + nativePath + '\n';
        case RunStage::printing:
            return "lexitally: out of memory while printing the report of " + nativePath + '\n';
    }
    return "lexitally: out of memory while counting " + nativePath + '\n';
}
