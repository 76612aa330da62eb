#include "messages.h"

#include <QCoreApplication>
#include <cstdio>

#include "counting.h"

#include "output.h"

namespace {

void printComplaint(const QString& heading, const QString& programName) {
    printPiece(heading);
    printPiece(QLatin1Char('"') + programName + QLatin1String(" -h\""));
    printPiece(QCoreApplication::translate("main", " for help.\n"));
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
    if (!fileInfo.exists()) {
        printComplaint(
            QCoreApplication::translate("main", "THE INPUT FILE COULD NOT BE FOUND\ntype: "),
            programName);
        return false;
    }
    if (!fileInfo.isReadable()) {
        printNotReadable(programName);
        return false;
    }
    return true;
}

void printBadThreadCount(const char* setting) {
    std::fprintf(stderr, "lexitally: LEXITALLY_THREADS must be a positive integer, not \"%s\"\n",
                 setting);
}
