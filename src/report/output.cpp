// Writing to standard output and remembering whether anything was lost.
#include "report/output.h"

#include <QTextCodec>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// errno of the first failed write or flush; -1 when one failed without it.
int firstFailure = 0;

// finishOutput has run, so an exit need not check again.
bool finished = false;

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
        std::fprintf(stderr, "lexitally: error writing to standard output: %s\n",
                     std::strerror(firstFailure));
    } else {
        std::fprintf(stderr, "lexitally: error writing to standard output\n");
    }
    return 1;
}

void finishOutputAtExit() { std::atexit(finishAtExit); }
