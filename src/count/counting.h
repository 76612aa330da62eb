// The one place that decides how an input is read and counted: which
// reader, on how many workers.
#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

#include "count/options.h"
#include "tally/wordcounts.h"

// Counts the words of an open device.  This is the one place that decides
// how: text in UTF-16 or UTF-32 (a byte-order mark says so), or under a
// locale encoding other than UTF-8, goes through countTextStream; all else
// is UTF-8, counted straight from its bytes by up to `options.workers`
// threads, from ranges of a file that can seek, or from blocks of a pipe
// read in order.  Bytes that are not well-formed UTF-8 are decoded by Qt's
// decoder where they stand, so the counts are those of the text stream in
// every case.  An archive (see decompress/decompress.h; its first bytes say
// so) is decompressed in order and its text counted the same way, read as
// from a pipe; a damaged one sets readFailure.  A container of files (a tar,
// cpio, zip or 7z, see count/containers.h), bare or as the text of an
// archive, is counted as its files, each as an input of its own, into one
// tally.
WordCounts countDevice(QIODevice& device, const CountingOptions& options = {});

// Opens `path` read-only in text mode and counts its words.  When the file
// cannot be opened (a directory, say) or a read fails part-way, readFailure
// says why, so that a damaged count is never reported as a true one.
WordCounts countFile(const QString& path, const CountingOptions& options = {});

// The same for a file already open read-only in text mode (one opened by
// the bytes of its name).
WordCounts countFile(QFile& file, const CountingOptions& options = {});
