// Decodes the pieces of an archive on threads of its own and hands their text on in order.
#include "decompress/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "decompress/bzip2blocks.h"
#include "decompress/decodermemory.h"
#include "decompress/pieces.h"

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

// A piece of the archive, one or more members, handed to a thread.  Its
// compressed bytes are not changed once it is handed over; the rest is
// guarded by the device's mutex.
struct Piece {
    Bytes compressed;
    std::uint64_t offset = 0;  // where it starts in the archive
    // The first bytes of `compressed` that are its own; those after them
    // are the start of the next piece, read to check where this one ends.
    std::size_t ownBytes = 0;
    std::optional<Bzip2BlockStart> block;  // a bzip2 block, decoded apart
    std::deque<Bytes> text;                // decoded and not yet handed on, in order
    bool taken = false;                    // a thread decodes it
    bool finished = false;                 // its thread is done with it
    // It decoded to the end of its members, and that end is the end of its
    // bytes: a piece cut at a header that was no header is not.
    bool whole = false;
    bool abandoned = false;        // its text is not wanted any more
    std::size_t decoderBytes = 0;  // what its decoder holds (decompress/decodermemory.h)
    // Its bytes run to the end of the archive: only then may they end in
    // what a format takes only at the end (gzip's zero padding).
    bool endsArchive = false;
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
                         const ParallelLimits& pieceLimits, Bytes readAhead, qint64 archiveBegin)
        : DecompressingDevice(archive),
          format(archiveFormat),
          threadLimit(threads),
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

    unsigned threads() const { return threadLimit; }

private:
    qint64 decode(char* into, qint64 maxSize) override;

    // The reading thread's side.
    bool readAhead(std::size_t bytes);
    bool handOutPieces();
    qint64 decodeInOrder(unsigned char* out, std::size_t size);
    std::size_t takeText(unsigned char* out, std::size_t size, bool wait);
    void decodeInOrderFromHead();
    void decodeAgainOnOneThread();
    void startThreadIfNeeded();
    std::size_t groupLength(const unsigned char* begin, std::size_t window, bool inputEnded) const;

    // The decoding threads' side.
    void decodePieces();
    std::shared_ptr<Piece> pieceFor(std::size_t held) const;
    bool decodePiece(Piece& piece, StreamDecoder& decoder);
    Bytes takeChunk();
    bool handOver(Piece& piece, Bytes chunk);

    const Compression format;
    const unsigned threadLimit;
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
    bool threadsRefused = false;   // the system would start no thread
    std::size_t skipBytes = 0;     // text decoded in order again, already handed on
    std::size_t headTaken = 0;     // bytes handed on of the first chunk of the first piece
    std::size_t headHandedOn = 0;  // bytes handed on of the first piece's text
    std::size_t textInOrder = 0;   // bytes handed on that were decoded in order
    // Every byte of the archive read so far is in `ahead`, from its start.
    bool keepingArchive = false;

    std::mutex mutex;
    std::condition_variable workChanged;  // a piece to take, or room for a thread's text
    std::condition_variable textChanged;  // text, or the end of a piece
    std::deque<std::shared_ptr<Piece>> pieces;
    std::size_t untakenPieces = 0;
    std::size_t compressedInFlight = 0;
    std::size_t textInFlight = 0;
    std::vector<Bytes> spareChunks;  // read, kept to be filled again
    std::size_t idleThreads = 0;
    std::size_t decodersHold = 0;  // what the threads' decoders hold, together
    bool stopping = false;
    std::vector<std::thread> workers;
};

ParallelDecompressor::~ParallelDecompressor() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    workChanged.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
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

void ParallelDecompressor::startThreadIfNeeded() {
    // Nor for a piece that waits for the decoders' memory.
    if (untakenPieces <= idleThreads || workers.size() >= threadLimit || pieceFor(0) == nullptr) {
        return;
    }
    ++idleThreads;
    try {
        workers.emplace_back([this] { decodePieces(); });
    } catch (const std::system_error&) {
        // The threads that run take the pieces; with none, the reading
        // thread decodes everything in order.
        --idleThreads;
        threadsRefused = workers.empty();
    }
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
    while (!noPieceAhead && !threadsRefused) {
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
            ++untakenPieces;
            startThreadIfNeeded();
            if (threadsRefused) {
                // Nothing would decode it: it is decoded in order.
                pieces.pop_back();
                --untakenPieces;
                return true;
            }
        }
        if (blocks != nullptr) {
            blocks->take(block);
        }
        aheadBegin += block.ownBytes;
        compressedInFlight += length;
        workChanged.notify_all();
    }
    return true;
}

// Hands on text of the first piece, waiting for some when `wait`; 0 when
// there is none yet, or the piece has ended (then `finished` says so).
std::size_t ParallelDecompressor::takeText(unsigned char* out, std::size_t size, bool wait) {
    std::unique_lock<std::mutex> lock(mutex);
    Piece& head = *pieces.front();
    if (wait) {
        textChanged.wait(lock, [&] { return !head.text.empty() || head.finished; });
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
        lock.unlock();
        workChanged.notify_all();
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
            if (!piece->taken) {
                --untakenPieces;
            }
            piece->taken = true;
        }
        pieces.clear();
    }
    compressedInFlight = 0;
    workChanged.notify_all();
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
    std::memmove(out, out + skipped, produced - skipped);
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
    while (produced < size) {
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
            workChanged.notify_all();  // another piece is first
        }
        headHandedOn = 0;
        headTaken = 0;
    }
    return static_cast<qint64>(produced);
}

// The first piece no thread has taken, if a thread whose decoder holds
// `held` may take it: the first piece of all always, any other while the
// decoders would hold no more than their share of memory together.  So
// fewer pieces are in flight when their windows are large, and the text
// always goes on.
std::shared_ptr<Piece> ParallelDecompressor::pieceFor(std::size_t held) const {
    const auto next =
        std::find_if(pieces.begin(), pieces.end(),
                     [](const std::shared_ptr<Piece>& piece) { return !piece->taken; });
    if (next == pieces.end()) {
        return nullptr;
    }
    const std::size_t holding = decodersHold - held + std::max(held, (*next)->decoderBytes);
    if (next != pieces.begin() && holding > limits.decoderMemoryBytes) {
        return nullptr;
    }
    return *next;
}

void ParallelDecompressor::decodePieces() {
    std::unique_ptr<StreamDecoder> decoder;
    std::size_t held = 0;  // what `decoder` holds, as decodersHold counts it
    const auto dropDecoder = [&] {
        decoder.reset();
        decodersHold -= held;
        held = 0;
    };
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        std::shared_ptr<Piece> piece;
        workChanged.wait(lock, [&] {
            if (stopping) {
                return true;
            }
            piece = pieceFor(held);
            if (piece == nullptr && held > 0) {
                // A thread that waits holds nothing, so that the others'
                // pieces fit and the memory is never held idle.
                dropDecoder();
                workChanged.notify_all();
                piece = pieceFor(held);
            }
            return piece != nullptr;
        });
        if (stopping) {
            dropDecoder();
            return;
        }
        piece->taken = true;
        --untakenPieces;
        --idleThreads;
        const std::size_t holding = std::max(held, piece->decoderBytes);
        decodersHold += holding - held;
        held = holding;
        lock.unlock();
        bool whole = false;
        try {
            // A decoder that stopped inside a member is not reused.
            if (piece->block.has_value()) {
                decoder = makeBzip2BlockDecoder(*piece->block);
            } else if (decoder == nullptr) {
                decoder = makeStreamDecoder(format);
            }
            whole = decodePiece(*piece, *decoder);
        } catch (...) {
            // Out of memory, above all: the reading thread decodes the
            // piece again in order, and runs out there, or does not.
        }
        lock.lock();
        if (!whole) {
            dropDecoder();
            workChanged.notify_all();
        }
        piece->finished = true;
        piece->whole = whole;
        ++idleThreads;
        textChanged.notify_one();
    }
}

// Decodes a piece and hands its text over a chunk at a time; whether it
// decoded whole.
bool ParallelDecompressor::decodePiece(Piece& piece, StreamDecoder& decoder) {
    decoder.startMember();
    const unsigned char* in = piece.compressed.data();
    std::size_t left = piece.compressed.size();
    const std::size_t pastOwn = piece.compressed.size() - piece.ownBytes;
    for (;;) {
        Bytes chunk = takeChunk();
        std::size_t filled = 0;
        DecodeStep::State state = DecodeStep::State::running;
        while (filled < chunk.size() && state == DecodeStep::State::running) {
            const DecodeStep step = decoder.decode(in, left, chunk.data() + filled,
                                                   chunk.size() - filled, piece.endsArchive);
            in += step.consumed;
            left -= step.consumed;
            filled += step.produced;
            state = step.state;
            if (state == DecodeStep::State::running && step.consumed == 0 && step.produced == 0) {
                state = DecodeStep::State::damaged;  // cut short
            }
            if (state == DecodeStep::State::memberEnded && left > pastOwn) {
                decoder.startMember();  // the next member of the group
                state = DecodeStep::State::running;
            }
        }
        chunk.resize(filled);
        if (!handOver(piece, std::move(chunk))) {
            return false;
        }
        if (state != DecodeStep::State::running) {
            return state == DecodeStep::State::memberEnded && left == pastOwn;
        }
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

// Adds a chunk of text to the piece once there is room; false when its
// text is not wanted any more.
bool ParallelDecompressor::handOver(Piece& piece, Bytes chunk) {
    std::unique_lock<std::mutex> lock(mutex);
    workChanged.wait(lock, [&] {
        const bool first = !pieces.empty() && pieces.front().get() == &piece;
        return stopping || piece.abandoned ||
               textInFlight + chunk.size() <= limits.textInFlightBytes ||
               (first && piece.text.size() < limits.chunksAhead);
    });
    if (stopping || piece.abandoned) {
        return false;
    }
    if (!chunk.empty()) {
        textInFlight += chunk.size();
        piece.text.push_back(std::move(chunk));
        lock.unlock();
        textChanged.notify_one();
    }
    return true;
}

// Whether an xz stream's first block says how long it is, which the
// threaded decoder needs to give it to a thread: xz writes the sizes when
// it compresses on several threads, and not on one.
bool xzBlocksHaveSizes(const Bytes& start) {
    constexpr std::size_t streamHeaderBytes = 12;
    constexpr unsigned char compressedSizeFlag = 0x40;
    constexpr unsigned char textSizeFlag = 0x80;
    return start.size() > streamHeaderBytes + 1 && start[streamHeaderBytes] != 0 &&
           (start[streamHeaderBytes + 1] & (compressedSizeFlag | textSizeFlag)) ==
               (compressedSizeFlag | textSizeFlag);
}

// Reads up to `bytes` of `source` raw, inside a transaction that the
// caller commits or rolls back.
Bytes readStart(QIODevice& source, std::size_t bytes) {
    const bool textMode = source.isTextModeEnabled();
    source.setTextModeEnabled(false);
    Bytes start(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const qint64 more = source.read(reinterpret_cast<char*>(start.data() + got),
                                        static_cast<qint64>(bytes - got));
        if (more <= 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    start.resize(got);
    source.setTextModeEnabled(textMode);
    return start;
}

}  // namespace

std::unique_ptr<DecompressingDevice> openParallelDecompressed(QIODevice& source, Compression format,
                                                              unsigned threads,
                                                              const ParallelLimits& limits) {
    if (threads == 0 || format == Compression::none) {
        return nullptr;
    }
    const qint64 archiveBegin = source.isSequential() ? -1 : source.pos();
    source.startTransaction();
    Bytes start = readStart(source, limits.pieceBytes);
    bool worthIt = false;
    if (format == Compression::xz) {
        worthIt = xzBlocksHaveSizes(start);
    } else if (format == Compression::bzip2) {
        const Bzip2Piece first = Bzip2BlockFinder().find(start.data(), start.size());
        worthIt = first.bytes != 0 && first.ownBytes < start.size();
    } else {
        const bool allOfIt = start.size() < limits.pieceBytes;
        const std::size_t first =
            pieceLength(format, start.data(), start.data() + start.size(), allOfIt);
        worthIt = first != 0 && first < start.size();
        // Pieces whose decoders hold much are decoded few at a time (a
        // frame of `zstd --long=27` alone): the threads that could not hold
        // one count instead.
        if (worthIt) {
            const std::size_t holds = std::max<std::size_t>(
                decoderMemoryBytes(format, start.data(), start.data() + first), 1);
            threads = static_cast<unsigned>(
                std::clamp<std::size_t>(limits.decoderMemoryBytes / holds, 1, threads));
        }
    }
    if (!worthIt && format == Compression::gzip) {
        const unsigned chunkThreads =
            limits.gzipChunks.threads != 0 ? limits.gzipChunks.threads : threads;
        if (auto chunked = openChunkedGzip(source, start, chunkThreads, limits.gzipChunks)) {
            source.commitTransaction();
            return chunked;
        }
    }
    if (!worthIt) {
        source.rollbackTransaction();
        return nullptr;
    }
    source.commitTransaction();
    return std::make_unique<ParallelDecompressor>(source, format, threads, limits, std::move(start),
                                                  archiveBegin);
}

unsigned decompressingShare(Compression format, unsigned workers) {
    if (workers <= 1) {
        return 0;
    }
    // From the speeds of one thread on kjv100, in MB/s of text: it counts
    // about 400, and decodes bzip2 at about 30, xz's blocks and lzip's
    // members at about 90, gzip (igzip) at about 500 and zstd at about 900.  The counting gets
    // the whole workers it keeps busy when the decoders keep pace with it,
    // and the decoders the rest: the counting's share of a core besides.
    // With 2 workers that is both of them for bzip2 and xz, whose one
    // counting thread mostly waits, one for gzip and zstd; with 15, 14 for
    // bzip2, 13 for xz, 7 for gzip and 5 for zstd.
    constexpr unsigned countingPace = 400;
    unsigned decodingPace = 900;
    switch (format) {
        case Compression::bzip2:
            decodingPace = 30;
            break;
        case Compression::xz:
        case Compression::lzip:
            decodingPace = 90;
            break;
        case Compression::gzip:
            decodingPace = 500;
            break;
        case Compression::zstd:
        case Compression::lz4:
        case Compression::lzma:
        case Compression::compress:
        case Compression::none:
            break;
    }
    const unsigned counting = static_cast<unsigned>(std::uint64_t(workers) * decodingPace /
                                                    (decodingPace + countingPace));
    return std::clamp(workers - counting, 1u, workers);
}

unsigned decompressingThreads(const DecompressingDevice& text) {
    const auto* const parallel = dynamic_cast<const ParallelDecompressor*>(&text);
    return parallel == nullptr ? chunkedGzipThreads(text) : parallel->threads();
}
