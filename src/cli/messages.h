// The user-facing complaints, and the check that a file can be read.
#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>

// The user-facing complaints.  Each is an upper-case heading and a line that
// tells the user how to ask for help, quoting the name they invoked us by.

void printMissingInput(const QString& programName);

// True when the file exists and is readable; otherwise prints why not.
bool checkFile(const QFileInfo& fileInfo, const QString& programName);

// The same for a file known by the bytes of its name, for a name that does
// not survive decoding to text; the same decisions, by stat(2) and access(2).
bool checkFile(const QByteArray& nativePath, const QString& programName);

// For a file that passed the check but could not be read after all.
void printNotReadable(const QString& programName);

// For an input that holds a run of text too long to be a word (see
// maxWordBytes): on standard error, like other failures that are not about
// the file's name.
void printOverlongWord();

// For an input whose format needs a library that cannot be loaded (see
// decompress/sharedlibrary.h), `reason` saying which and why: on standard
// error, naming the file by the bytes it was given as.  Not the complaint
// of a file that is not readable: the file is, the system lacks a part.
void printLibraryMissing(const QByteArray& nativePath, const char* reason);

// For a LEXITALLY_THREADS that is not an integer from 1 to maxWorkers
// (threads/workercount.h): on standard error.
void printBadThreadCount(const char* setting);

// The stages of a run on an input, each of which may run out of memory.
enum class RunStage { counting, sorting, printing };

// The line for standard error that says memory ran out at `stage` of the run
// on the file named `nativePath` (its bytes as they were given).  Made
// before the run, since once memory is gone it could not be.
QByteArray outOfMemoryLine(RunStage stage, const QByteArray& nativePath);
