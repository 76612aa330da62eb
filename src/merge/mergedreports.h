// The three reports of a merge, printed only once every input was read
// cleanly.
#pragma once

#include <QByteArray>
#include <QList>

enum class MergedReport { frequency, alphabetical, summary };

// Merges the alphabetical reports named by `names` (the bytes of their
// names, "-" for standard input) and prints `report` of the sum on standard
// output, deciding and sorting on `workers` threads.  On any fault prints
// one line on standard error that names the file and the line, and nothing
// on standard output.  Returns the exit status.
int printMergedReport(const QList<QByteArray>& names, MergedReport report, unsigned workers);
