// Writing to standard output and remembering whether anything was lost.
#include "report/output.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// errno of the first failed write or flush; -1 when one failed without it.
int firstFailure = 0;

// finishOutput has run, so an exit need not check again.
bool finished = false;

// The program a lost output is reported under: the application's name once
// finishOutputAtExit has seen it, for lexitally and lexitally-merge alike.
std::string programName = "lexitally";

void finishAtExit() {
    if (!finished && finishOutput(0) != 0) {
        std::_Exit(1);
    }
}

void noteFailure() {
    if (firstFailure == 0) {
        firstFailure = errno != 0 ? errno : -1;
    }
}

}  // namespace

void writeOut(const char* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size) {
        noteFailure();
    }
}

void flushOut() {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        noteFailure();
    }
}

void printPiece(const QString& text) {
    const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(text);
    writeOut(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    flushOut();
}

int finishOutput(int status) {
    finished = true;
    flushOut();
    if (firstFailure == 0 && !std::ferror(stdout)) {
        return status;
    }
    if (firstFailure > 0) {
        std::fprintf(stderr, "%s: error writing to standard output: %s\n", programName.c_str(),
                     std::strerror(firstFailure));
    } else {
        std::fprintf(stderr, "%s: error writing to standard output\n", programName.c_str());
    }
    return 1;
}

void finishOutputAtExit() {
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty()) {
        programName = name.toStdString();
    }
    std::atexit(finishAtExit);
}
