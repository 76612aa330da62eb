// Decodes the pieces of an archive on threads of its own and hands their text on in order.
#include "decompress/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "decompress/pieces.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The compressed bytes asked of the source at a time, at least.
constexpr std::size_t sourceChunkBytes = std::size_t(1) << 18;

// A piece of the archive, one or more members, handed to a thread.  Its
// compressed bytes are not changed once it is handed over; the rest is
// guarded by the device's mutex.
struct Piece {
    Bytes compressed;
    std::deque<Bytes> text;  // decoded and not yet handed on, in order
    bool taken = false;      // a thread decodes it
    bool finished = false;   // its thread is done with it
    // It decoded to the end of its members, and that end is the end of its
    // bytes: a piece cut at a header that was no header is not.
    bool whole = false;
    bool abandoned = false;  // its text is not wanted any more
};

// Pieces go to the threads in order and come back in order: the reading
// thread hands on the text of the first piece as it comes, then the next.
// Where no piece can be told (bytes that open no piece, a member too long
// to take whole, a piece that did not decode whole) the reading thread
// decodes in order itself, skipping the text already handed on, up to the
// end of the first member past that text; then it looks for pieces again.
// Decoders give text as they go, so the text decoded again is the text
// handed on, and the text and the place it fails are those of decoding
// everything in order.
class ParallelDecompressor final : public DecompressingDevice {
public:
    ParallelDecompressor(QIODevice& archive, Compression archiveFormat, unsigned threads,
                         const ParallelLimits& pieceLimits, Bytes readAhead)
        : DecompressingDevice(archive),
          format(archiveFormat),
          threadLimit(threads),
          limits(pieceLimits),
          orderDecoder(archiveFormat == Compression::xz ? makeThreadedXzDecoder(threads)
                                                        : makeStreamDecoder(archiveFormat)),
          ahead(std::move(readAhead)) {}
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
    void startThreadIfNeeded();
    std::size_t groupLength(const unsigned char* begin, std::size_t window, bool inputEnded) const;

    // The decoding threads' side.
    void decodePieces();
    bool decodePiece(Piece& piece, StreamDecoder& decoder);
    Bytes takeChunk();
    bool handOver(Piece& piece, Bytes chunk);

    const Compression format;
    const unsigned threadLimit;
    const ParallelLimits limits;

    // Only the reading thread touches these.
    std::unique_ptr<StreamDecoder> orderDecoder;
    Bytes ahead;  // compressed bytes read and not yet given to a piece or decoded
    std::size_t aheadBegin = 0;
    bool sourceEnded = false;
    bool inOrder = false;          // decoding members in order
    bool orderStarted = false;     // ... and its decoder has started on it
    bool noPieceAhead = false;     // the bytes ahead open no piece
    bool threadsRefused = false;   // the system would start no thread
    std::size_t skipBytes = 0;     // text decoded in order again, already handed on
    std::size_t headTaken = 0;     // bytes handed on of the first chunk of the first piece
    std::size_t headHandedOn = 0;  // bytes handed on of the first piece's text

    std::mutex mutex;
    std::condition_variable workChanged;  // a piece to take, or room for a thread's text
    std::condition_variable textChanged;  // text, or the end of a piece
    std::deque<std::shared_ptr<Piece>> pieces;
    std::size_t untakenPieces = 0;
    std::size_t compressedInFlight = 0;
    std::size_t textInFlight = 0;
    std::vector<Bytes> spareChunks;  // read, kept to be filled again
    std::size_t idleThreads = 0;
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
    if (aheadBegin >= limits.pieceBytes || aheadBegin == ahead.size()) {
        ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(aheadBegin));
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
            return false;
        }
        sourceEnded = got == 0;
    }
    return true;
}

void ParallelDecompressor::startThreadIfNeeded() {
    if (untakenPieces <= idleThreads || workers.size() >= threadLimit) {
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
        const std::size_t length = groupLength(begin, window, sourceEnded && window == left);
        if (length == 0) {
            noPieceAhead = true;
            return true;
        }
        auto piece = std::make_shared<Piece>();
        piece->compressed.assign(begin, begin + length);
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
        aheadBegin += length;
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
        for (const std::shared_ptr<Piece>& piece : pieces) {
            back.insert(back.end(), piece->compressed.begin(), piece->compressed.end());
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
    }
    const std::size_t left = ahead.size() - aheadBegin;
    const DecodeStep step =
        orderDecoder->decode(ahead.data() + aheadBegin, left, out, size, sourceEnded);
    aheadBegin += step.consumed;
    if (step.state == DecodeStep::State::damaged) {
        return -1;
    }
    if (step.state == DecodeStep::State::running && step.consumed == 0 && step.produced == 0) {
        // A decoder may take nothing of a header until it is there whole
        // (igzip's of a member with extra fields cut by a read): it is
        // given more, unless the archive is cut short there.
        if (sourceEnded || left >= limits.pieceBytes) {
            return -1;
        }
        return readAhead(left + sourceChunkBytes) ? 0 : -1;
    }
    std::size_t produced = step.produced;
    const std::size_t skipped = std::min(skipBytes, produced);
    std::memmove(out, out + skipped, produced - skipped);
    skipBytes -= skipped;
    produced -= skipped;
    if (step.state == DecodeStep::State::memberEnded) {
        orderStarted = false;
        // The text handed on may have run into the members after this one.
        inOrder = skipBytes > 0;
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
            if (aheadBegin == ahead.size() && sourceEnded) {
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

void ParallelDecompressor::decodePieces() {
    std::unique_ptr<StreamDecoder> decoder;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        workChanged.wait(lock, [&] { return stopping || untakenPieces > 0; });
        if (stopping) {
            return;
        }
        const auto next =
            std::find_if(pieces.begin(), pieces.end(),
                         [](const std::shared_ptr<Piece>& piece) { return !piece->taken; });
        std::shared_ptr<Piece> piece = *next;
        piece->taken = true;
        --untakenPieces;
        --idleThreads;
        lock.unlock();
        bool whole = false;
        try {
            // A decoder that stopped inside a member is not reused.
            if (decoder == nullptr) {
                decoder = makeStreamDecoder(format);
            }
            whole = decodePiece(*piece, *decoder);
        } catch (...) {
            // Out of memory, above all: the reading thread decodes the
            // piece again in order, and runs out there, or does not.
        }
        if (!whole) {
            decoder.reset();
        }
        lock.lock();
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
    for (;;) {
        Bytes chunk = takeChunk();
        std::size_t filled = 0;
        DecodeStep::State state = DecodeStep::State::running;
        while (filled < chunk.size() && state == DecodeStep::State::running) {
            const DecodeStep step =
                decoder.decode(in, left, chunk.data() + filled, chunk.size() - filled, true);
            in += step.consumed;
            left -= step.consumed;
            filled += step.produced;
            state = step.state;
            if (state == DecodeStep::State::running && step.consumed == 0 && step.produced == 0) {
                state = DecodeStep::State::damaged;  // cut short
            }
            if (state == DecodeStep::State::memberEnded && left > 0) {
                decoder.startMember();  // the next member of the group
                state = DecodeStep::State::running;
            }
        }
        chunk.resize(filled);
        if (!handOver(piece, std::move(chunk))) {
            return false;
        }
        if (state != DecodeStep::State::running) {
            return state == DecodeStep::State::memberEnded;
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
    source.startTransaction();
    Bytes start = readStart(source, limits.pieceBytes);
    bool worthIt = false;
    if (format == Compression::xz) {
        worthIt = xzBlocksHaveSizes(start);
    } else {
        const bool allOfIt = start.size() < limits.pieceBytes;
        const std::size_t first =
            pieceLength(format, start.data(), start.data() + start.size(), allOfIt);
        worthIt = first != 0 && first < start.size();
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
    return std::make_unique<ParallelDecompressor>(source, format, threads, limits,
                                                  std::move(start));
}

unsigned decompressingShare(Compression format, unsigned workers) {
    if (workers <= 1) {
        return 0;
    }
    // From the speeds of one thread on kjv100: it counts about 400 MB/s
    // of text, and decodes bzip2 at about 30 and xz at about 90, so all
    // workers but one decompress those.  It decodes zstd at about 900 and
    // gzip (igzip) at about 500: half of the workers, and no more than four
    // for zstd, each of whose threads holds a frame's window (8 MiB in
    // pzstd's frames), which four already decode faster than the rest
    // count.
    unsigned share = workers - 1;
    if (format == Compression::gzip) {
        share = workers / 2;
    } else if (format == Compression::zstd) {
        share = std::min(workers / 2, 4u);
    }
    return std::clamp(share, 1u, workers - 1);
}

unsigned decompressingThreads(const DecompressingDevice& text) {
    const auto* const parallel = dynamic_cast<const ParallelDecompressor*>(&text);
    return parallel == nullptr ? chunkedGzipThreads(text) : parallel->threads();
}
