// Standard output for the reports and messages, and the status it ends with.
#pragma once

#include <QString>
#include <cstddef>

// Writes bytes to standard output as they are.  A failure is remembered and
// reported once by finishOutput.
void writeOut(const char* data, std::size_t size);

// Flushes standard output, remembering a failure like writeOut.
void flushOut();

// Writes one piece of text in the locale's encoding and flushes it at once,
// so that messages reach a terminal as they are written.
void printPiece(const QString& text);

// Flushes standard output and reports on standard error if anything written
// to it was lost (a full disk, a closed descriptor), under the application's
// name as finishOutputAtExit found it.  Returns the exit status
// to end with: `status` when all output arrived, 1 otherwise.
int finishOutput(int status);

// The command-line parser prints help and version itself and ends the
// process with status 0 without returning here; from this call on, such an
// exit also goes through finishOutput, and ends with status 1 when that
// output was lost.
void finishOutputAtExit();
