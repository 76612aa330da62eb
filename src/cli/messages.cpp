// The messages the program answers bad input with, and the file check.
#include "cli/messages.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "count/options.h"

#include "report/output.h"
#include "threads/workercount.h"

namespace {

void printComplaint(const QString& heading, const QString& programName) {
    printPiece(heading);
    printPiece(QLatin1Char('"') + programName + QLatin1String(" -h\""));
    printPiece(QCoreApplication::translate("main", " for help.\n"));
}

void printRefusalLine(const QByteArray& nativePath, const std::string& reason) {
    const QByteArray line = refusalLine(nativePath, reason);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

// Whether stat's `error` says that nothing is there by that name, rather
// than that something is there that cannot be looked at.
bool meansAbsent(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

}  // namespace

void printMissingInput(const QString& programName) {
    printComplaint(QCoreApplication::translate("main", "NO VALID INPUT FILE\ntype: "), programName);
}

void printNotReadable(const QString& programName, const QByteArray& nativePath,
                      const std::string& reason) {
    printComplaint(QCoreApplication::translate("main", "THE INPUT FILE IS NOT READABLE\ntype: "),
                   programName);
    printRefusalLine(nativePath, reason);
}

QByteArray refusalLine(const QByteArray& nativePath, const std::string& reason) {
    return "lexitally: " + nativePath + ": " + QByteArray::fromStdString(reason) + '\n';
}

void printOverlongWord() {
    std::fprintf(stderr,
                 "lexitally: cannot count the input: it holds a word of more than %zu MiB\n",
                 maxWordBytes >> 20);
}

bool checkFile(const QByteArray& nativePath, const QString& programName) {
    // What QFileInfo asks, with the system's reason when the answer is no:
    // stat follows a symbolic link, so a dangling one does not exist, and
    // readable means readable by this user.
    struct stat status {};
    if (stat(nativePath.constData(), &status) != 0) {
        const int error = errno;
        if (!meansAbsent(error)) {
            printNotReadable(programName, nativePath, std::strerror(error));
            return false;
        }
        printComplaint(
            QCoreApplication::translate("main", "THE INPUT FILE COULD NOT BE FOUND\ntype: "),
            programName);
        printRefusalLine(nativePath, std::strerror(error));
        return false;
    }
    if (access(nativePath.constData(), R_OK) != 0) {
        printNotReadable(programName, nativePath, std::strerror(errno));
        return false;
    }
    return true;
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
