// The settings of a count: how many workers, how large the ranges and
// blocks they take, and the longest word that is counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decompress/gzipchunks.h"

class TaskPool;

// How many characters the stream path reads at a time.  Large enough that
// the per-block work vanishes, small enough that memory stays flat.
inline constexpr int defaultBlockChars = 1 << 20;

// The longest run of text without a space or line feed that is counted, in
// UTF-8 bytes.  Such a run is one word however long, and it is held whole
// until it ends; past this length the input is refused rather than letting
// memory grow with the file.  White space at the start of the run does not
// count toward the limit, nor does anything after a comma or an inner tab
// has already made the run no word.
inline constexpr std::size_t maxWordBytes = std::size_t(1) << 28;

// How a device is counted.  The defaults are the program's; tests make the
// ranges tiny and the workers many, so that every boundary falls everywhere.
struct CountingOptions {
    // Threads that count at once; 1 counts on the calling thread alone.
    unsigned workers = 1;
    // A file is cut into ranges of this many bytes, which the workers take
    // one at a time; a pipe is read in blocks of this size.
    std::size_t rangeBytes = std::size_t(1) << 18;
    // A piece that runs this far past the end of its range (or fills a
    // whole block of a pipe) is taken in piece by piece, never held whole
    // as bytes (see count/longword.h).
    std::size_t longPieceBytes = std::size_t(1) << 18;
    // A worker's own tally is handed over to the shared one once it holds
    // this many distinct words, so that memory follows the vocabulary and
    // not the number of workers.  Measured on 2 M distinct words with 15
    // workers: from 8 Ki to 256 Ki the time hardly moves, the memory grows
    // from 120 to 400 MB; a vocabulary like the King James Bible's (26 k
    // words) fits below it whole and is handed over once.
    std::size_t spillDistinct = std::size_t(1) << 15;
    // A worker for each this many bytes of the input, one at least,
    // whatever `workers` allows: a file of 15 MB is counted by four threads
    // at most, a pipe gains a thread for each further 4 MiB read while its
    // blocks wait for the workers.  Each worker costs its buffers and a
    // tally that grows towards the vocabulary (measured on 60 MB of the
    // King James text: 11 MB on one thread, 20 MB on four, 26 MB on eight,
    // no faster past three), so a few threads more than the work needs
    // would double the memory.  At 16 MiB a worker, files of 10 and 15 MB
    // of a large vocabulary (the start of zipf200M) took 0.22 and 0.32 s on
    // one thread; at 4 MiB, 0.16 and 0.20 s on 15 cores and 0.26 s for the
    // 15 MB on two, with 1 MB more memory; 10 MB of the King James text went
    // from 0.06 to 0.05 s for 4 MB more, and at 2 MiB nothing gained more.
    std::int64_t bytesPerWorker = std::int64_t(1) << 22;
    // The stream path's block, in characters.
    int blockChars = defaultBlockChars;
    std::size_t wordLimit = maxWordBytes;
    // How a long gzip member is cut into chunks for the decompressing
    // threads.
    GzipChunkLimits gzipChunks;
    // The pool of `workers` threads a decoder hands its pieces to, when the
    // text counted in blocks is its: the blocks are counted as tasks of the
    // same pool, so that a worker takes whichever work there is.
    TaskPool* pool = nullptr;
};
