// The user-facing complaints, and the check that a file can be read.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

// The user-facing complaints.  Each is an upper-case heading and a line that
// tells the user how to ask for help, quoting the name they invoked us by.

void printMissingInput(const QString& programName);

// True when the file named by the bytes `nativePath` exists and is
// readable, by stat(2) and access(2); otherwise prints why not: the
// not-found or not-readable message, and the system's reason on standard
// error.  A file that cannot be looked at for want of permission (in a
// folder the user may not enter) is not readable.
bool checkFile(const QByteArray& nativePath, const QString& programName);

// For a file that passed the check but could not be read after all, and
// `reason`, why (see WordCounts::readFailure), on standard error.
void printNotReadable(const QString& programName, const QByteArray& nativePath,
                      const std::string& reason);

// The line for standard error that gives why the file named `nativePath`
// (its bytes as they were given) was refused, in the style of the other
// tools: "lexitally: notes: Is a directory".
QByteArray refusalLine(const QByteArray& nativePath, const std::string& reason);

// For an input that holds a run of text too long to be a word (see
// maxWordBytes): on standard error, like other failures that are not about
// the file's name.
void printOverlongWord();

// For a LEXITALLY_THREADS that is not an integer from 1 to maxWorkers
// (threads/workercount.h): on standard error.
void printBadThreadCount(const char* setting);

// The stages of a run on an input, each of which may run out of memory.
enum class RunStage { counting, sorting, printing };

// The line for standard error that says memory ran out at `stage` of the run
// on the file named `nativePath` (its bytes as they were given).  Made
// before the run, since once memory is gone it could not be.
QByteArray outOfMemoryLine(RunStage stage, const QByteArray& nativePath);
