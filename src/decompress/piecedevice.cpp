// The device that decodes the pieces of an archive as tasks of a pool and hands their text on in
// order.
#include "decompress/piecedevice.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "decompress/bzip2blocks.h"
#include "decompress/decodermemory.h"
#include "decompress/decoders.h"
#include "decompress/pieces.h"
#include "decompress/streamdecoder.h"
#include "decompress/trailingdata.h"
#include "threads/taskpool.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The compressed bytes asked of the source at a time, at least.
constexpr std::size_t sourceChunkBytes = std::size_t(1) << 18;

// How much of an xz archive read in order from a pipe is kept, so that it
// can be decoded again on one thread when liblzma's threads fail.  liblzma
// starts its threads as its blocks first need them, within the first few
// blocks; past this a failure is told as running out of memory, which is
// what liblzma says.
constexpr std::size_t xzKeptBytes = std::size_t(16) << 20;

// A piece of the archive, one or more members, decoded a chunk of text at
// a time by tasks of the pool, one after another.  Its compressed bytes are
// not changed once it is handed over, and only the task that decodes it
// touches `decoder` and `consumed`; the rest is guarded by the device's
// mutex.
struct Piece {
    Bytes compressed;
    std::uint64_t offset = 0;  // where it starts in the archive
    // The first bytes of `compressed` that are its own; those after them
    // are the start of the next piece, read to check where this one ends.
    std::size_t ownBytes = 0;
    std::optional<Bzip2BlockStart> block;  // a bzip2 block, decoded apart
    std::deque<Bytes> text;                // decoded and not yet handed on, in order
    bool taken = false;                    // its decoding has started
    bool queued = false;                   // a task of the pool is to decode its next chunk
    bool finished = false;                 // its decoding is over
    // It decoded to the end of its members, and that end is the end of its
    // bytes: a piece cut at a header that was no header is not.
    bool whole = false;
    bool abandoned = false;        // its text is not wanted any more
    std::size_t decoderBytes = 0;  // what its decoder holds (decompress/decodermemory.h)
    // Its bytes run to the end of the archive: only then may they end in
    // what a format takes only at the end (gzip's zero padding).
    bool endsArchive = false;
    // The decoder and how far it has read, from one chunk's task to the next.
    std::unique_ptr<StreamDecoder> decoder;
    std::size_t consumed = 0;
};

// A decoder that ended a piece whole, kept for the next piece, and what it
// holds as decodersHold counts it.
struct SpareDecoder {
    std::unique_ptr<StreamDecoder> decoder;
    std::size_t holds = 0;
};

// Pieces go to the threads in order and come back in order: the reading
// thread hands on the text of the first piece as it comes, then the next.
// Where no piece can be told (bytes that open no piece, a member too long
// to take whole, a piece that did not decode whole) the reading thread
// decodes in order itself, skipping the text already handed on, up to the
// end of the first member past that text; then it looks for pieces again.
// Decoders give text as they go, so the text decoded again is the text
// handed on, and the text and the place it fails are those of decoding
// everything in order.  bzip2 is cut into blocks (bzip2blocks.h) rather
// than streams, each read on into the next for the checks of its end; one
// that is not shown to end where the next begins is decoded again in order
// from its start, and the finder goes on from where that block ended.
class ParallelDecompressor final : public DecompressingDevice {
public:
    // `archiveBegin` is where the archive starts in `archive`, or -1 when
    // it cannot seek.
    ParallelDecompressor(QIODevice& archive, Compression archiveFormat, unsigned threads,
                         const ParallelLimits& pieceLimits, Bytes readAhead, qint64 archiveBegin,
                         TaskPool* sharedPool)
        : DecompressingDevice(archive),
          format(archiveFormat),
          threadLimit(threads),
          onSharedPool(sharedPool != nullptr),
          ownPool(sharedPool == nullptr ? std::make_unique<TaskPool>(threads + 1) : nullptr),
          pool(sharedPool != nullptr ? *sharedPool : *ownPool),
          limits(pieceLimits),
          archiveStart(archiveBegin),
          blocks(archiveFormat == Compression::bzip2 ? std::make_unique<Bzip2BlockFinder>()
                                                     : nullptr),
          orderDecoder(archiveFormat == Compression::xz      ? makeThreadedXzDecoder(threads)
                       : archiveFormat == Compression::bzip2 ? blocks->makeOrderDecoder()
                                                             : makeStreamDecoder(archiveFormat)),
          ahead(std::move(readAhead)),
          keepingArchive(archiveFormat == Compression::xz && archiveBegin < 0) {}
    ~ParallelDecompressor() override;
    ParallelDecompressor(const ParallelDecompressor&) = delete;
    ParallelDecompressor& operator=(const ParallelDecompressor&) = delete;

    // The threads it runs that the counting must leave it: none on the
    // counting's pool (liblzma's threads wait while their text is not read).
    unsigned threads() const { return onSharedPool ? 0 : threadLimit; }

private:
    qint64 decode(char* into, qint64 maxSize) override;

    // The reading thread's side.
    bool readAhead(std::size_t bytes);
    bool handOutPieces();
    qint64 decodeInOrder(unsigned char* out, std::size_t size);
    std::size_t takeText(unsigned char* out, std::size_t size, bool wait);
    void decodeInOrderFromHead();
    void decodeAgainOnOneThread();
    std::size_t groupLength(const unsigned char* begin, std::size_t window, bool inputEnded) const;

    // The tasks' side: schedule() is called with the mutex held whenever a
    // piece comes, ends, or text is taken, and hands the pool a task for
    // each piece that can go on.
    void schedule();
    bool mayStart(const Piece& piece);
    bool hasRoom(const Piece& piece) const;
    DecodeStep::State decodeChunk(Piece& piece, Bytes& chunk);
    void decodeNextChunks(const std::shared_ptr<Piece>& piece);
    void endPiece(Piece& piece, bool whole);
    Bytes takeChunk();

    const Compression format;
    const unsigned threadLimit;
    const bool onSharedPool;
    // The pool the pieces are decoded on: the counting's own, shared, or
    // one of the device's when it has none.
    const std::unique_ptr<TaskPool> ownPool;
    TaskPool& pool;
    const ParallelLimits limits;
    const qint64 archiveStart;

    // Only the reading thread touches these.
    // bzip2 is cut into blocks rather than streams: one stream has many.
    const std::unique_ptr<Bzip2BlockFinder> blocks;
    std::unique_ptr<StreamDecoder> orderDecoder;
    Bytes ahead;  // compressed bytes read and not yet given to a piece or decoded
    std::size_t aheadBegin = 0;
    std::uint64_t aheadOffset = 0;  // where ahead's first byte lies in the archive
    std::uint64_t memberStart = 0;  // where the member decoded in order began
    bool sourceEnded = false;
    bool inOrder = false;          // decoding members in order
    bool orderStarted = false;     // ... and its decoder has started on it
    bool noPieceAhead = false;     // the bytes ahead open no piece
    std::size_t skipBytes = 0;     // text decoded in order again, already handed on
    std::size_t headTaken = 0;     // bytes handed on of the first chunk of the first piece
    std::size_t headHandedOn = 0;  // bytes handed on of the first piece's text
    std::size_t textInOrder = 0;   // bytes handed on that were decoded in order
    // Every byte of the archive read so far is in `ahead`, from its start.
    bool keepingArchive = false;
    // Trailing data followed the last member: the text has ended.
    bool textEnded = false;

    std::mutex mutex;
    std::condition_variable textChanged;  // text, the end of a piece, or of a task
    std::deque<std::shared_ptr<Piece>> pieces;
    std::size_t compressedInFlight = 0;
    std::size_t textInFlight = 0;
    std::vector<Bytes> spareChunks;  // read, kept to be filled again
    std::vector<SpareDecoder> spareDecoders;
    unsigned tasks = 0;            // handed to the pool and not yet ended
    std::size_t decodersHold = 0;  // what the pieces' and the spare decoders hold, together
    bool stopping = false;
};

ParallelDecompressor::~ParallelDecompressor() {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    // The tasks handed to the pool use the device: they end before it
    // does, run here if no thread of the pool has taken them.
    while (tasks > 0) {
        lock.unlock();
        const bool ran = pool.runQueuedTask();
        lock.lock();
        if (!ran) {
            textChanged.wait(lock, [&] { return tasks == 0; });
        }
    }
}

// Reads until `bytes` are ahead, or the source has ended; false when the
// source failed.
bool ParallelDecompressor::readAhead(std::size_t bytes) {
    // Bytes taken are dropped once they are as many as a piece can be, so
    // that the copying stays a small share of the reading.
    const bool dropTaken = aheadBegin >= limits.pieceBytes || aheadBegin == ahead.size();
    if (dropTaken && !keepingArchive) {
        ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(aheadBegin));
        aheadOffset += aheadBegin;
        aheadBegin = 0;
    }
    while (ahead.size() - aheadBegin < bytes && !sourceEnded) {
        const std::size_t had = ahead.size();
        const std::size_t wanted = std::max(bytes - (had - aheadBegin), sourceChunkBytes);
        ahead.resize(had + wanted);
        const qint64 got =
            source.read(reinterpret_cast<char*>(ahead.data() + had), static_cast<qint64>(wanted));
        ahead.resize(had + static_cast<std::size_t>(std::max<qint64>(got, 0)));
        if (got < 0) {
            fail(readFailureOf(source));
            return false;
        }
        sourceEnded = got == 0;
    }
    keepingArchive = keepingArchive && ahead.size() <= xzKeptBytes;
    return true;
}

// liblzma's threaded decoder failed (see DecoderThreadsFailed): the archive
// is decoded again from its start on the reading thread alone, the text
// already handed on skipped, so that the text and the place of any failure
// are those of decoding in order.  Throws std::bad_alloc when the archive's
// start is gone.
void ParallelDecompressor::decodeAgainOnOneThread() {
    if (archiveStart >= 0) {
        if (!source.seek(archiveStart)) {
            throw std::bad_alloc();
        }
        ahead.clear();
        sourceEnded = false;
    } else if (!keepingArchive) {
        throw std::bad_alloc();
    }
    aheadBegin = 0;
    aheadOffset = 0;
    orderDecoder.reset();
    orderDecoder = makeStreamDecoder(format);
    orderStarted = false;
    skipBytes = textInOrder;
}

// The members that open [begin, begin + window) and go to one thread
// together; 0 when no member can be told there.
std::size_t ParallelDecompressor::groupLength(const unsigned char* begin, std::size_t window,
                                              bool inputEnded) const {
    std::size_t length = 0;
    while (length < limits.groupBytes && length < window) {
        const std::size_t member = pieceLength(format, begin + length, begin + window, inputEnded);
        if (member == 0) {
            break;
        }
        length += member;
    }
    return length;
}

// Hands the pieces ahead to the threads, as many as may be in flight;
// false when the source failed.
bool ParallelDecompressor::handOutPieces() {
    while (!noPieceAhead) {
        if (pieces.size() >= threadLimit + limits.spareInFlight ||
            (!pieces.empty() && compressedInFlight >= limits.compressedInFlightBytes)) {
            return true;
        }
        if (!readAhead(limits.pieceBytes)) {
            return false;
        }
        const std::size_t left = ahead.size() - aheadBegin;
        if (left == 0) {
            return true;  // the end of the archive
        }
        const std::size_t window = std::min(left, limits.pieceBytes);
        const unsigned char* const begin = ahead.data() + aheadBegin;
        Bzip2Piece block;
        std::size_t length = 0;
        if (blocks != nullptr) {
            block = blocks->find(begin, window);
            length = block.bytes;
        } else {
            length = groupLength(begin, window, sourceEnded && window == left);
            block.ownBytes = length;
        }
        if (length == 0) {
            noPieceAhead = true;
            return true;
        }
        auto piece = std::make_shared<Piece>();
        piece->compressed.assign(begin, begin + length);
        piece->offset = aheadOffset + aheadBegin;
        piece->decoderBytes = decoderMemoryBytes(format, begin, begin + length);
        piece->ownBytes = block.ownBytes;
        if (blocks != nullptr) {
            piece->block = block.start;
        }
        piece->endsArchive = sourceEnded && length == left;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            pieces.push_back(std::move(piece));
            schedule();
        }
        if (blocks != nullptr) {
            blocks->take(block);
        }
        aheadBegin += block.ownBytes;
        compressedInFlight += length;
    }
    return true;
}

// Hands on text of the first piece, waiting for some when `wait`; 0 when
// there is none yet, or the piece has ended (then `finished` says so).
std::size_t ParallelDecompressor::takeText(unsigned char* out, std::size_t size, bool wait) {
    std::unique_lock<std::mutex> lock(mutex);
    Piece& head = *pieces.front();
    // While the text is not there, and the pool has no thread of its own
    // (the system refused them), the reading thread does the pool's tasks.
    // It does not otherwise: it is the one that hands the text on, and a
    // task of its would hold the text back from every counting thread.
    while (wait && head.text.empty() && !head.finished) {
        lock.unlock();
        const bool ran = pool.threadCount() == 1 && pool.runQueuedTask();
        lock.lock();
        if (!ran) {
            textChanged.wait(lock, [&] { return !head.text.empty() || head.finished; });
        }
    }
    if (head.text.empty()) {
        return 0;
    }
    const Bytes& chunk = head.text.front();
    const std::size_t count = std::min(size, chunk.size() - headTaken);
    std::memcpy(out, chunk.data() + headTaken, count);
    headTaken += count;
    headHandedOn += count;
    if (headTaken == chunk.size()) {
        textInFlight -= chunk.size();
        if (spareChunks.size() < limits.textInFlightBytes / limits.chunkBytes) {
            spareChunks.push_back(std::move(head.text.front()));
        }
        head.text.pop_front();
        headTaken = 0;
        schedule();
    }
    return count;
}

// The first piece did not decode whole: it and every piece after it go
// back ahead, to be decoded in order from its start.
void ParallelDecompressor::decodeInOrderFromHead() {
    Bytes back;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (blocks != nullptr && pieces.front()->block.has_value()) {
            blocks->restartAt(*pieces.front()->block);
        }
        // The bytes ahead start with the first piece's from now on.
        if (!pieces.empty()) {
            aheadOffset = pieces.front()->offset;
        } else {
            aheadOffset += aheadBegin;
        }
        for (const std::shared_ptr<Piece>& piece : pieces) {
            back.insert(back.end(), piece->compressed.begin(),
                        piece->compressed.begin() + static_cast<std::ptrdiff_t>(piece->ownBytes));
            for (const Bytes& chunk : piece->text) {
                textInFlight -= chunk.size();
            }
            piece->text.clear();
            piece->abandoned = true;
            // A piece a task is to decode is ended by that task.
            if (piece->taken && !piece->queued && !piece->finished) {
                endPiece(*piece, false);
            }
            piece->taken = true;
        }
        pieces.clear();
    }
    compressedInFlight = 0;
    back.insert(back.end(), ahead.begin() + static_cast<std::ptrdiff_t>(aheadBegin), ahead.end());
    ahead = std::move(back);
    aheadBegin = 0;
    skipBytes = headHandedOn;
    headHandedOn = 0;
    headTaken = 0;
    inOrder = true;
    noPieceAhead = false;
}

// One step of decoding the member ahead in order: the text given, or -1
// when the archive or the source failed.
qint64 ParallelDecompressor::decodeInOrder(unsigned char* out, std::size_t size) {
    if (aheadBegin == ahead.size() && !readAhead(1)) {
        return -1;
    }
    if (!orderStarted) {
        // Where a member or stream would start, bytes its tools pass over
        // end the text.
        if (blocks == nullptr || blocks->atStreamStart()) {
            if (!readAhead(trailingDataPeekBytes)) {
                return -1;
            }
            if (isTrailingData(format, ahead.data() + aheadBegin, ahead.data() + ahead.size(),
                               sourceEnded)) {
                textEnded = true;
                return 0;
            }
        }
        orderDecoder->startMember();
        orderStarted = true;
        memberStart = aheadOffset + aheadBegin;
    }
    const std::size_t left = ahead.size() - aheadBegin;
    DecodeStep step;
    try {
        step = orderDecoder->decode(ahead.data() + aheadBegin, left, out, size, sourceEnded);
    } catch (const DecoderThreadsFailed&) {
        decodeAgainOnOneThread();
        return 0;
    }
    aheadBegin += step.consumed;
    if (step.state == DecodeStep::State::damaged) {
        return fail(damagedAt(step.placeKnown ? aheadOffset + aheadBegin : memberStart, format,
                              step.problem, step.placeKnown));
    }
    if (step.state == DecodeStep::State::running && step.consumed == 0 && step.produced == 0) {
        // A decoder may take nothing of a header until it is there whole
        // (igzip's of a member with extra fields cut by a read): it is
        // given more, unless the archive is cut short there.
        if (sourceEnded || left >= limits.pieceBytes) {
            return fail(damagedAt(aheadOffset + aheadBegin, format,
                                  sourceEnded ? endsTooSoon : "invalid data"));
        }
        return readAhead(left + sourceChunkBytes) ? 0 : -1;
    }
    std::size_t produced = step.produced;
    const std::size_t skipped = std::min(skipBytes, produced);
    if (skipped > 0) {
        std::memmove(out, out + skipped, produced - skipped);
    }
    skipBytes -= skipped;
    produced -= skipped;
    textInOrder += produced;
    if (step.state == DecodeStep::State::memberEnded) {
        orderStarted = false;
        // The text handed on may have run into the members after this one.
        inOrder = skipBytes > 0;
        // Its window is not held while the threads take pieces again; the
        // decoder of bzip2's blocks in order goes on with the finder's
        // stream, and liblzma's threads keep their own.
        if (!inOrder && format != Compression::xz && format != Compression::bzip2) {
            orderDecoder = makeStreamDecoder(format);
        }
    }
    return static_cast<qint64>(produced);
}

qint64 ParallelDecompressor::decode(char* into, qint64 maxSize) {
    auto* const out = reinterpret_cast<unsigned char*>(into);
    const auto size = static_cast<std::size_t>(maxSize);
    std::size_t produced = 0;
    while (produced < size && !textEnded) {
        if (inOrder) {
            const qint64 got = decodeInOrder(out + produced, size - produced);
            if (got < 0) {
                return -1;
            }
            produced += static_cast<std::size_t>(got);
            continue;
        }
        if (!handOutPieces()) {
            return -1;
        }
        if (pieces.empty()) {
            // When the system refused every thread nothing has read ahead
            // of the member just decoded: whether the archive ends there
            // is the source's to say.
            if (aheadBegin == ahead.size() && !readAhead(1)) {
                return -1;
            }
            if (aheadBegin == ahead.size()) {
                break;  // the end of the text
            }
            inOrder = true;
            noPieceAhead = false;
            continue;
        }
        // Text that is there is handed on at once rather than waited for.
        const std::size_t got = takeText(out + produced, size - produced, produced == 0);
        produced += got;
        if (got > 0) {
            continue;
        }
        std::shared_ptr<Piece> head;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!pieces.front()->text.empty()) {
                continue;  // it came since
            }
            if (!pieces.front()->finished) {
                break;  // produced > 0: hand that on first
            }
            if (pieces.front()->whole) {
                head = std::move(pieces.front());
                pieces.pop_front();
            }
        }
        if (head == nullptr) {
            decodeInOrderFromHead();
        } else {
            compressedInFlight -= head->compressed.size();
            const std::lock_guard<std::mutex> lock(mutex);
            schedule();  // another piece is first, and may hand on more
        }
        headHandedOn = 0;
        headTaken = 0;
    }
    return static_cast<qint64>(produced);
}

// Whether a piece not yet started may start: the first piece of all
// always, any other while the decoders would hold no more than their share
// of memory together (the spare decoders are dropped first to make room).
// So fewer pieces are in flight when their windows are large, and the text
// always goes on.
bool ParallelDecompressor::mayStart(const Piece& piece) {
    const bool first = pieces.front().get() == &piece;
    while (!first && decodersHold + piece.decoderBytes > limits.decoderMemoryBytes &&
           !spareDecoders.empty()) {
        decodersHold -= spareDecoders.back().holds;
        spareDecoders.pop_back();
    }
    return first || decodersHold + piece.decoderBytes <= limits.decoderMemoryBytes;
}

// Whether a piece may decode another chunk: while the text in flight
// leaves room, and the first piece always a few chunks ahead, so that the
// text goes on when the others have filled it.
bool ParallelDecompressor::hasRoom(const Piece& piece) const {
    const bool first = pieces.front().get() == &piece;
    return textInFlight + limits.chunkBytes <= limits.textInFlightBytes ||
           (first && piece.text.size() < limits.chunksAhead);
}

void ParallelDecompressor::schedule() {
    for (const std::shared_ptr<Piece>& piece : pieces) {
        if (stopping || tasks >= threadLimit) {
            return;
        }
        if (piece->finished || piece->queued) {
            continue;
        }
        if (!piece->taken) {
            // Pieces start in order.
            if (!mayStart(*piece)) {
                return;
            }
            piece->taken = true;
            std::size_t holds = piece->decoderBytes;
            if (!piece->block.has_value() && !spareDecoders.empty()) {
                piece->decoder = std::move(spareDecoders.back().decoder);
                holds = std::max(holds, spareDecoders.back().holds);
                decodersHold -= spareDecoders.back().holds;
                spareDecoders.pop_back();
            }
            piece->decoderBytes = holds;
            decodersHold += holds;
        }
        if (!hasRoom(*piece)) {
            continue;
        }
        piece->queued = true;
        ++tasks;
        pool.submit([this, piece] { decodeNextChunks(piece); });
    }
}

// A piece's decoding is over: its decoder is kept for the next piece when
// it ended the piece whole, and what it holds is counted no more otherwise.
void ParallelDecompressor::endPiece(Piece& piece, bool whole) {
    piece.finished = true;
    piece.whole = whole;
    if (whole && !piece.block.has_value() && spareDecoders.size() < threadLimit) {
        spareDecoders.push_back({std::move(piece.decoder), piece.decoderBytes});
    } else {
        decodersHold -= piece.decoderBytes;
    }
    piece.decoder.reset();
}

// Decodes the next chunk of a piece's text into `chunk`; the decoder's
// state after it.  Throws what the decoder throws (std::bad_alloc).
DecodeStep::State ParallelDecompressor::decodeChunk(Piece& piece, Bytes& chunk) {
    const std::size_t pastOwn = piece.compressed.size() - piece.ownBytes;
    if (piece.decoder == nullptr) {
        piece.decoder = piece.block.has_value() ? makeBzip2BlockDecoder(*piece.block)
                                                : makeStreamDecoder(format);
    }
    if (piece.consumed == 0) {
        piece.decoder->startMember();
    }
    DecodeStep::State state = DecodeStep::State::running;
    std::size_t filled = 0;
    while (filled < chunk.size() && state == DecodeStep::State::running) {
        const std::size_t left = piece.compressed.size() - piece.consumed;
        const DecodeStep step =
            piece.decoder->decode(piece.compressed.data() + piece.consumed, left,
                                  chunk.data() + filled, chunk.size() - filled, piece.endsArchive);
        piece.consumed += step.consumed;
        filled += step.produced;
        state = step.state;
        if (state == DecodeStep::State::running && step.consumed == 0 && step.produced == 0) {
            state = DecodeStep::State::damaged;  // cut short
        }
        const std::size_t rest = piece.compressed.size() - piece.consumed;
        if (state == DecodeStep::State::memberEnded && rest > pastOwn) {
            const unsigned char* const next = piece.compressed.data() + piece.consumed;
            if (piece.endsArchive && pastOwn == 0 &&
                isTrailingData(format, next, next + rest, true)) {
                piece.consumed = piece.compressed.size();  // passed over: the piece ends the text
            } else {
                piece.decoder->startMember();  // the next member of the group
                state = DecodeStep::State::running;
            }
        }
    }
    chunk.resize(filled);
    return state;
}

// One task: decodes chunks of a piece's text and hands them over while
// there is room for them, on one thread, whose cache holds the decoder's
// window (a task a chunk, moving from thread to thread, cost pzstd's
// frames 0.2 s of CPU more on 130 MB).  Out of room, the task ends and its
// thread takes whatever the pool has: the blocks of text to count; the
// piece goes on in a new task once its text is taken.
void ParallelDecompressor::decodeNextChunks(const std::shared_ptr<Piece>& piece) {
    for (;;) {
        Bytes chunk;
        DecodeStep::State state = DecodeStep::State::running;
        bool failed = false;
        try {
            chunk = takeChunk();
            state = decodeChunk(*piece, chunk);
        } catch (...) {
            // Out of memory, above all: the reading thread decodes the
            // piece again in order, and runs out there, or does not.
            failed = true;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopping || piece->abandoned || failed) {
            endPiece(*piece, false);
        } else {
            if (!chunk.empty()) {
                textInFlight += chunk.size();
                piece->text.push_back(std::move(chunk));
            }
            if (state != DecodeStep::State::running) {
                endPiece(*piece, state == DecodeStep::State::memberEnded &&
                                     piece->compressed.size() - piece->consumed ==
                                         piece->compressed.size() - piece->ownBytes);
            } else if (hasRoom(*piece)) {
                textChanged.notify_all();
                continue;
            }
        }
        piece->queued = false;
        --tasks;
        if (!pieces.empty()) {
            schedule();
        }
        textChanged.notify_all();
        return;
    }
}

// A chunk to decode into: one read before, or a new one.
Bytes ParallelDecompressor::takeChunk() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!spareChunks.empty()) {
            Bytes chunk = std::move(spareChunks.back());
            spareChunks.pop_back();
            chunk.resize(limits.chunkBytes);
            return chunk;
        }
    }
    return Bytes(limits.chunkBytes);
}

}  // namespace

std::unique_ptr<DecompressingDevice> makePieceDecompressor(QIODevice& source, Compression format,
                                                           unsigned threads,
                                                           const ParallelLimits& limits,
                                                           std::vector<unsigned char> readAhead,
                                                           qint64 archiveBegin, TaskPool* pool) {
    return std::make_unique<ParallelDecompressor>(source, format, threads, limits,
                                                  std::move(readAhead), archiveBegin, pool);
}

std::optional<unsigned> pieceDecompressorThreads(const DecompressingDevice& text) {
    const auto* const device = dynamic_cast<const ParallelDecompressor*>(&text);
    if (device == nullptr) {
        return std::nullopt;
    }
    return device->threads();
}
