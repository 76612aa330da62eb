// Decodes one long gzip member on several threads: chunks decoded apart from a block found in each,
// joined where they meet.
#include "decompress/gzipchunks.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "decompress/format.h"
#include "decompress/inflate.h"
#include "decompress/streamdecoder.h"
#include "threads/taskpool.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The compressed bytes asked of the source at a time, at least.
constexpr std::size_t sourceChunkBytes = std::size_t(1) << 18;

// The length of the member header that opens `bytes`, or 0 when it is not
// whole there or is no header the in-order decoder would take.
std::size_t gzipHeaderLength(const Bytes& bytes) {
    constexpr unsigned char headerCrcFlag = 0x02, extraFlag = 0x04, nameFlag = 0x08,
                            commentFlag = 0x10, reservedFlags = 0xE0;
    if (bytes.size() < 10 || bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8 ||
        (bytes[3] & reservedFlags) != 0) {
        return 0;
    }
    const unsigned char flags = bytes[3];
    std::size_t length = 10;
    if ((flags & extraFlag) != 0) {
        if (bytes.size() < length + 2) {
            return 0;
        }
        length += 2 + (std::size_t(bytes[length]) | std::size_t(bytes[length + 1]) << 8);
    }
    for (const unsigned char flag : {nameFlag, commentFlag}) {
        if ((flags & flag) == 0) {
            continue;
        }
        const auto from =
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size()));
        const auto zero = std::find(from, bytes.end(), 0);
        if (zero == bytes.end()) {
            return 0;
        }
        length = static_cast<std::size_t>(zero - bytes.begin()) + 1;
    }
    if ((flags & headerCrcFlag) != 0) {
        if (bytes.size() < length + 2) {
            return 0;
        }
        const uLong crc = crc32_z(crc32(0, nullptr, 0), bytes.data(), length);
        const unsigned stored = bytes[length] | unsigned(bytes[length + 1]) << 8;
        if ((crc & 0xffff) != stored) {
            return 0;
        }
        length += 2;
    }
    return length <= bytes.size() ? length : 0;
}

std::uint32_t littleEndian32(const unsigned char* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

// A stretch of the member handed to a thread: it looks for a block start
// in bits [from, to) of the archive and decodes from there, with the window
// unknown, to the first block boundary at or past `to`.  Only the thread
// that runs it touches it until it is done (the device's mutex says when).
struct Chunk {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t base = 0;  // the archive's byte at compressed[0]
    Bytes compressed;
    enum class State { waiting, running, done };
    State decoding = State::waiting;
    BlockStart start;      // in the archive's bits
    InflatedStretch text;  // its endBit in the archive's bits
    uLong bytesCrc = 0;    // of text's bytes after their head
    // Once taken: its symbols resolved with the text before it, on a thread.
    State resolving = State::waiting;
    Bytes windowBefore;
    Bytes resolved;
    uLong resolvedCrc = 0;
    bool resolveFailed = false;  // out of memory: resolved on the reading thread
};

// Resolves a chunk's symbols; its window is whole, so every marker names a
// byte.
void resolveChunk(Chunk& chunk) {
    chunk.resolved.resize(chunk.text.symbolCount());
    resolveSymbols(chunk.text.symbols.data() + chunk.text.symbolsHead, chunk.text.symbolCount(),
                   KnownWindow{chunk.windowBefore.data(), chunk.windowBefore.size()},
                   chunk.resolved.data());
    chunk.resolvedCrc = crc32_z(crc32(0, nullptr, 0), chunk.resolved.data(), chunk.resolved.size());
    std::vector<std::uint16_t>().swap(chunk.text.symbols);
    Bytes().swap(chunk.windowBefore);
}

// Tries block starts one after the other: a header found by chance either
// fails to decode or ends where no chunk before it ends, and is not taken.
void decodeChunk(Chunk& chunk, std::size_t maxTextBytes) {
    const DeflateBytes in{chunk.compressed.data(), chunk.compressed.size()};
    const std::uint64_t offset = chunk.base * 8;
    const std::uint64_t to = chunk.to - offset;
    std::uint64_t from = chunk.from - offset;
    while (from < to) {
        const BlockStart start = findBlockStart(in, from, to);
        if (!start.found) {
            break;
        }
        InflatedStretch text = inflateStretch(in, start.first, to, nullptr, maxTextBytes);
        if (text.decoded) {
            chunk.start = BlockStart{true, start.first + offset, start.last + offset};
            text.endBit += offset;
            chunk.bytesCrc =
                crc32_z(crc32(0, nullptr, 0), text.bytes.data() + text.bytesHead, text.byteCount());
            chunk.text = std::move(text);
            break;
        }
        if (text.tooLong) {
            break;  // the same from any start: the chunk holds too much text
        }
        from = start.last + 1;
    }
    Bytes().swap(chunk.compressed);
}

// The member is decoded in chunks as long as they meet: the reading thread
// takes a chunk's text when the chunk started exactly where the text before
// it ended, and resolves the bytes it took from the window.  Where none
// does (no block found, a header found by chance, a fixed-code block first)
// it decodes a block at a time itself, with the window known, until it
// reaches a chunk's start.  Whatever our decoder will not decode with the
// window known goes to zlib, from that block to the member's end, which
// decodes the same deflate data as the in-order decoder and fails where it
// fails.  Then the trailer is checked, and the members after it are decoded
// in order.
class ChunkedGzipDecompressor final : public DecompressingDevice {
public:
    ChunkedGzipDecompressor(QIODevice& archive, Bytes start, std::size_t headerBytes,
                            unsigned threads, const GzipChunkLimits& chunkLimits)
        : DecompressingDevice(archive),
          threadLimit(threads),
          limits(chunkLimits),
          compressed(std::move(start)),
          position(std::uint64_t(headerBytes) * 8),
          nextChunkFrom(position),
          nextChunkBytes(limits.chunkBytes),
          pool(threads + 1) {}
    ~ChunkedGzipDecompressor() override {
        if (libraryStarted) {
            inflateEnd(&library);
        }
    }
    ChunkedGzipDecompressor(const ChunkedGzipDecompressor&) = delete;
    ChunkedGzipDecompressor& operator=(const ChunkedGzipDecompressor&) = delete;

    unsigned threads() const { return threadLimit; }
    ChunkedGzipProgress progress() const {
        return ChunkedGzipProgress{chunksTaken, blocksInOrder, libraryUsed};
    }

private:
    enum class Stage { chunks, library, trailer, rest, ended };

    qint64 decode(char* into, qint64 maxSize) override;

    bool readUntil(std::uint64_t end);
    std::uint64_t compressedEnd() const { return compressedBase + compressed.size(); }
    bool handOutChunks();
    void waitFor(Chunk& chunk);
    void runChunk(Chunk& chunk);
    void runResolve(Chunk& chunk);
    bool stepChunks();
    void takeChunk(const std::shared_ptr<Chunk>& chunk);
    bool decodeBlockInOrder();
    void addToWindow(const unsigned char* text, std::size_t length);
    void takeText(Bytes text, std::size_t from, uLong textCrc);
    void expandFirstPart();
    void dropFirstPart();
    void sizeChunksBy(std::uint64_t compressedBits, std::size_t textBytes);
    // Chunks handed to the threads and not yet taken, at most; and chunks
    // taken and not yet handed on, which wait for a thread to resolve them
    // while the text before them is handed on.
    std::size_t decodingLimit() const { return threadLimit + limits.spareChunks; }
    std::size_t resolvingLimit() const { return limits.spareChunks + 1; }
    bool stepLibrary(unsigned char* out, std::size_t size, std::size_t& produced);
    bool checkTrailer();
    bool stepRest(unsigned char* out, std::size_t size, std::size_t& produced);

    const unsigned threadLimit;
    const GzipChunkLimits limits;

    Stage stage = Stage::chunks;
    Bytes compressed;  // the archive's bytes from compressedBase on, read so far
    std::uint64_t compressedBase = 0;
    bool sourceEnded = false;
    // Where the text handed on so far ends in the compressed bits: a block
    // boundary while in chunks, then the trailer's first bit.
    std::uint64_t position;
    std::uint64_t nextChunkFrom;
    // The compressed bytes of the next chunk handed out: fewer where the
    // text compresses so well that a chunk would hold too much of it.
    std::size_t nextChunkBytes;
    Bytes window;                      // the last 32 KiB of the text taken
    std::uint64_t textTaken = 0;       // decoded, or in chunks taken
    uLong crc = crc32(0, nullptr, 0);  // of the text handed on
    std::uint64_t textLength = 0;      // ... and its length

    // Text taken and not yet handed on: bytes, or a chunk whose symbols
    // are being resolved.
    struct Part {
        Bytes bytes;
        std::size_t at = 0;
        uLong crc = 0;
        std::shared_ptr<Chunk> resolving;
        std::size_t length = 0;  // of its text, from where it started
    };
    static Part textPart(Bytes bytes, std::size_t from, uLong textCrc) {
        const std::size_t length = bytes.size() - from;
        return Part{std::move(bytes), from, textCrc, nullptr, length};
    }
    std::deque<Part> parts;
    std::size_t partsResolving = 0;
    std::deque<std::shared_ptr<Chunk>> chunks;

    z_stream library{};
    bool libraryStarted = false;
    std::uint64_t libraryAt = 0;  // the next byte zlib takes

    std::unique_ptr<StreamDecoder> restDecoder;
    bool betweenMembers = true;

    std::size_t chunksTaken = 0;
    std::size_t blocksInOrder = 0;
    bool libraryUsed = false;

    std::mutex mutex;
    std::condition_variable chunkDone;
    // Last, so that its threads have ended before the rest goes.
    TaskPool pool;
};

// Reads until the bytes up to `end` are in, or the source has ended; false
// when it failed.  Bytes before the text's place in them are let go once
// they are half of those held, so that each byte is moved once at most on
// average (the bytes held reach a dozen chunks ahead).
bool ChunkedGzipDecompressor::readUntil(std::uint64_t end) {
    const std::uint64_t needed = stage == Stage::library ? libraryAt : position / 8;
    const std::uint64_t spent = std::min<std::uint64_t>(needed, compressedEnd()) - compressedBase;
    if (spent >= limits.chunkBytes + sourceChunkBytes && spent >= compressed.size() / 2) {
        compressed.erase(compressed.begin(),
                         compressed.begin() + static_cast<std::ptrdiff_t>(spent));
        compressedBase += spent;
    }
    while (compressedEnd() < end && !sourceEnded) {
        const std::size_t had = compressed.size();
        const std::size_t wanted =
            std::max(static_cast<std::size_t>(end - compressedEnd()), sourceChunkBytes);
        compressed.resize(had + wanted);
        const qint64 got = source.read(reinterpret_cast<char*>(compressed.data() + had),
                                       static_cast<qint64>(wanted));
        compressed.resize(had + static_cast<std::size_t>(std::max<qint64>(got, 0)));
        if (got < 0) {
            fail(readFailureOf(source));
            return false;
        }
        sourceEnded = got == 0;
    }
    return true;
}

void ChunkedGzipDecompressor::runChunk(Chunk& chunk) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (chunk.decoding != Chunk::State::waiting) {
            return;  // the reading thread took it
        }
        chunk.decoding = Chunk::State::running;
    }
    try {
        decodeChunk(chunk, limits.chunkTextBytes);
    } catch (const std::bad_alloc&) {
        // Not decoded: the reading thread decodes that stretch itself.
        chunk.text = InflatedStretch{};
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        chunk.decoding = Chunk::State::done;
    }
    chunkDone.notify_all();
}

void ChunkedGzipDecompressor::runResolve(Chunk& chunk) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (chunk.resolving != Chunk::State::waiting) {
            return;
        }
        chunk.resolving = Chunk::State::running;
    }
    try {
        resolveChunk(chunk);
    } catch (const std::bad_alloc&) {
        chunk.resolveFailed = true;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        chunk.resolving = Chunk::State::done;
    }
    chunkDone.notify_all();
}

// Waits for a chunk's thread, or decodes it here when no thread has taken
// it (the system may refuse threads).
void ChunkedGzipDecompressor::waitFor(Chunk& chunk) {
    runChunk(chunk);
    std::unique_lock<std::mutex> lock(mutex);
    chunkDone.wait(lock, [&] { return chunk.decoding == Chunk::State::done; });
}

bool ChunkedGzipDecompressor::handOutChunks() {
    // Blocks decoded here may have passed every chunk handed out.
    nextChunkFrom = std::max(nextChunkFrom, position);
    while (chunks.size() < decodingLimit()) {
        const std::uint64_t from = nextChunkFrom;
        const std::uint64_t to = from + std::uint64_t(nextChunkBytes) * 8;
        const std::uint64_t through = to / 8 + limits.overrunBytes;
        if (!readUntil(through)) {
            return false;
        }
        if (from / 8 >= compressedEnd()) {
            return true;  // the archive ends before
        }
        auto chunk = std::make_shared<Chunk>();
        chunk->from = from;
        chunk->to = to;
        chunk->base = from / 8;
        const auto begin =
            compressed.begin() + static_cast<std::ptrdiff_t>(chunk->base - compressedBase);
        const auto end =
            compressed.begin() +
            static_cast<std::ptrdiff_t>(std::min(through, compressedEnd()) - compressedBase);
        chunk->compressed.assign(begin, end);
        chunks.push_back(chunk);
        nextChunkFrom = to;
        pool.submit([this, chunk] { runChunk(*chunk); });
    }
    return true;
}

void ChunkedGzipDecompressor::addToWindow(const unsigned char* text, std::size_t length) {
    textTaken += length;
    if (length >= deflateWindowBytes) {
        window.assign(text + length - deflateWindowBytes, text + length);
        return;
    }
    window.insert(window.end(), text, text + length);
    if (window.size() > deflateWindowBytes) {
        window.erase(window.begin(),
                     window.end() - static_cast<std::ptrdiff_t>(deflateWindowBytes));
    }
}

void ChunkedGzipDecompressor::takeText(Bytes text, std::size_t from, uLong textCrc) {
    if (text.size() == from) {
        return;
    }
    addToWindow(text.data() + from, text.size() - from);
    parts.push_back(textPart(std::move(text), from, textCrc));
}

// Chunks after one whose text came to half the most a chunk may hold are
// cut shorter in proportion, down to a sixty-fourth.
void ChunkedGzipDecompressor::sizeChunksBy(std::uint64_t compressedBits, std::size_t textBytes) {
    const double compressedBytes = double(compressedBits) / 8;
    if (textBytes == 0 || compressedBytes < 1) {
        return;
    }
    const double fitting = compressedBytes * double(limits.chunkTextBytes / 2) / double(textBytes);
    const double fewest = double(std::max<std::size_t>(limits.chunkBytes / 64, 1));
    nextChunkBytes = static_cast<std::size_t>(std::clamp(
        fitting, std::min(fewest, double(limits.chunkBytes)), double(limits.chunkBytes)));
}

// Takes a chunk that starts where the text has got to.  Near the stream's
// start its markers may name bytes before it: it is resolved here, and a
// chunk that does is damaged.  Elsewhere only the end of its text is
// resolved here, the window of the next; the rest on a thread.
void ChunkedGzipDecompressor::takeChunk(const std::shared_ptr<Chunk>& chunk) {
    InflatedStretch& text = chunk->text;
    const std::uint64_t startedAt = position;
    sizeChunksBy(text.endBit - position, text.symbolCount() + text.byteCount());
    position = text.endBit;
    if (text.streamEnded) {
        stage = Stage::trailer;
    }
    if (textTaken < deflateWindowBytes) {
        Bytes resolved;
        if (!resolveWindow(text, KnownWindow{window.data(), window.size()}, resolved)) {
            stage = Stage::library;  // which fails there too
            position = startedAt;
            return;
        }
        const uLong resolvedCrc = crc32_z(crc32(0, nullptr, 0), resolved.data(), resolved.size());
        takeText(std::move(resolved), 0, resolvedCrc);
        takeText(std::move(text.bytes), text.bytesHead, chunk->bytesCrc);
    } else {
        chunk->windowBefore = window;
        const std::size_t symbols = text.symbolCount();
        const std::size_t bytes = text.byteCount();
        if (bytes < deflateWindowBytes) {
            const std::size_t tail = std::min(deflateWindowBytes - bytes, symbols);
            Bytes end(tail);
            resolveSymbols(text.symbols.data() + text.symbolsHead + symbols - tail, tail,
                           KnownWindow{window.data(), window.size()}, end.data());
            textTaken += symbols - tail;
            addToWindow(end.data(), tail);
        } else {
            textTaken += symbols;
        }
        addToWindow(text.bytes.data() + text.bytesHead, bytes);
        parts.push_back(Part{Bytes(), 0, 0, chunk, 0});
        ++partsResolving;
        pool.submit([this, chunk] { runResolve(*chunk); });
    }
    ++chunksTaken;
}

// The first part is a chunk being resolved: once it is, its two texts.
void ChunkedGzipDecompressor::expandFirstPart() {
    const std::shared_ptr<Chunk> chunk = std::move(parts.front().resolving);
    runResolve(*chunk);
    {
        std::unique_lock<std::mutex> lock(mutex);
        chunkDone.wait(lock, [&] { return chunk->resolving == Chunk::State::done; });
    }
    if (chunk->resolveFailed) {
        resolveChunk(*chunk);
    }
    parts.pop_front();
    --partsResolving;
    // Either may be empty, and is then no part.
    InflatedStretch& text = chunk->text;
    if (text.bytes.size() > text.bytesHead) {
        parts.push_front(textPart(std::move(text.bytes), text.bytesHead, chunk->bytesCrc));
    }
    if (!chunk->resolved.empty()) {
        parts.push_front(textPart(std::move(chunk->resolved), 0, chunk->resolvedCrc));
    }
}

// The first part has been handed on: its text joins the CRC.
void ChunkedGzipDecompressor::dropFirstPart() {
    const Part& part = parts.front();
    crc = crc32_combine(crc, part.crc, static_cast<z_off_t>(part.length));
    textLength += part.length;
    parts.pop_front();
}

// One step on in chunks: a chunk that starts where the text has got to, or
// a block decoded here; false when the source failed.
bool ChunkedGzipDecompressor::stepChunks() {
    if (!handOutChunks()) {
        return false;
    }
    while (!chunks.empty() && chunks.front()->to <= position) {
        chunks.pop_front();  // passed by blocks decoded here
    }
    if (!chunks.empty() && chunks.front()->from <= position) {
        const std::shared_ptr<Chunk> chunk = chunks.front();
        waitFor(*chunk);
        const BlockStart& start = chunk->start;
        if (start.found && start.first <= position && position <= start.last) {
            chunks.pop_front();
            takeChunk(chunk);
            return true;
        }
    }
    return decodeBlockInOrder();
}

// Decodes the block at `position` with the window known; what our decoder
// will not decode goes to zlib.
bool ChunkedGzipDecompressor::decodeBlockInOrder() {
    if (!readUntil(position / 8 + limits.chunkBytes + limits.overrunBytes)) {
        return false;
    }
    const std::uint64_t at = position / 8;
    const std::size_t offset = static_cast<std::size_t>(at - compressedBase);
    const DeflateBytes in{compressed.data() + offset, compressed.size() - offset};
    const KnownWindow known{window.data(), window.size()};
    InflatedStretch text =
        inflateStretch(in, position % 8, position % 8 + 1, &known, limits.chunkTextBytes);
    if (!text.decoded) {
        stage = Stage::library;
        return true;
    }
    const uLong textCrc =
        crc32_z(crc32(0, nullptr, 0), text.bytes.data() + text.bytesHead, text.byteCount());
    sizeChunksBy(at * 8 + text.endBit - position, text.byteCount());
    takeText(std::move(text.bytes), text.bytesHead, textCrc);
    position = at * 8 + text.endBit;
    ++blocksInOrder;
    if (text.streamEnded) {
        stage = Stage::trailer;
    }
    return true;
}

// zlib from `position` to the end of the deflate data, into `out`; false
// when the archive or the source failed.
bool ChunkedGzipDecompressor::stepLibrary(unsigned char* out, std::size_t size,
                                          std::size_t& produced) {
    if (!libraryStarted) {
        libraryUsed = true;
        if (inflateInit2(&library, -MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
        libraryStarted = true;
        libraryAt = position / 8;
        const unsigned bitsTaken = static_cast<unsigned>(position % 8);
        if (bitsTaken != 0) {
            if (!readUntil(libraryAt + 1)) {
                return false;
            }
            if (libraryAt >= compressedEnd()) {
                fail(damagedAt(libraryAt, Compression::gzip, endsTooSoon));
                return false;
            }
            const unsigned char partial = compressed[libraryAt - compressedBase];
            inflatePrime(&library, static_cast<int>(8 - bitsTaken), partial >> bitsTaken);
            ++libraryAt;
        }
        if (!window.empty()) {
            inflateSetDictionary(&library, window.data(), static_cast<uInt>(window.size()));
        }
    }
    if (!readUntil(libraryAt + 1)) {
        return false;
    }
    const std::size_t offset = static_cast<std::size_t>(libraryAt - compressedBase);
    const std::size_t left = std::min<std::size_t>(compressed.size() - offset, UINT_MAX);
    const std::size_t room = std::min<std::size_t>(size - produced, UINT_MAX);
    library.next_in = compressed.data() + offset;
    library.avail_in = static_cast<uInt>(left);
    library.next_out = out + produced;
    library.avail_out = static_cast<uInt>(room);
    const int result = inflate(&library, Z_NO_FLUSH);
    const std::size_t taken = left - library.avail_in;
    const std::size_t given = room - library.avail_out;
    libraryAt += taken;
    crc = crc32_z(crc, out + produced, given);
    textLength += given;
    produced += given;
    if (result == Z_MEM_ERROR) {
        throw std::bad_alloc();
    }
    if (result == Z_STREAM_END) {
        // Whole bytes zlib took in and did not use are the trailer's.
        position = (libraryAt - static_cast<unsigned>((library.data_type & 63) >> 3)) * 8;
        stage = Stage::trailer;
        return true;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
        fail(damagedAt(libraryAt, Compression::gzip, library.msg));
        return false;
    }
    // No step forward with nothing more to read: cut short.
    if (taken == 0 && given == 0 && sourceEnded) {
        fail(damagedAt(libraryAt, Compression::gzip, endsTooSoon));
        return false;
    }
    return true;
}

bool ChunkedGzipDecompressor::checkTrailer() {
    const std::uint64_t at = (position + 7) / 8;
    if (!readUntil(at + 8)) {
        return false;
    }
    if (compressedEnd() < at + 8) {
        fail(damagedAt(compressedEnd(), Compression::gzip, endsTooSoon));
        return false;
    }
    const unsigned char* const trailer = compressed.data() + (at - compressedBase);
    if (littleEndian32(trailer) != (crc & 0xffffffffu)) {
        fail(damagedAt(at + 8, Compression::gzip, "incorrect data check"));
        return false;
    }
    if (littleEndian32(trailer + 4) != static_cast<std::uint32_t>(textLength)) {
        fail(damagedAt(at + 8, Compression::gzip, "incorrect length check"));
        return false;
    }
    position = (at + 8) * 8;
    stage = Stage::rest;
    return true;
}

// The members after the long one, in order, as the in-order device decodes
// them.
bool ChunkedGzipDecompressor::stepRest(unsigned char* out, std::size_t size,
                                       std::size_t& produced) {
    const std::uint64_t at = position / 8;
    if (!readUntil(at + 1)) {
        return false;
    }
    const std::size_t left = static_cast<std::size_t>(compressedEnd() - at);
    if (betweenMembers) {
        if (left == 0) {
            stage = Stage::ended;
            return true;
        }
        if (restDecoder == nullptr) {
            restDecoder = makeStreamDecoder(Compression::gzip);
        }
        restDecoder->startMember();
        betweenMembers = false;
    }
    const DecodeStep step = restDecoder->decode(compressed.data() + (at - compressedBase), left,
                                                out + produced, size - produced, sourceEnded);
    position += std::uint64_t(step.consumed) * 8;
    produced += step.produced;
    if (step.state == DecodeStep::State::damaged) {
        fail(damagedAt(position / 8, Compression::gzip, step.problem));
        return false;
    }
    if (step.state == DecodeStep::State::memberEnded) {
        betweenMembers = true;
        return true;
    }
    if (step.consumed == 0 && step.produced == 0) {
        // More is wanted than has been read, or the archive is cut short.
        if (sourceEnded) {
            fail(damagedAt(position / 8, Compression::gzip, endsTooSoon));
            return false;
        }
        return readUntil(compressedEnd() + 1);
    }
    return true;
}

qint64 ChunkedGzipDecompressor::decode(char* into, qint64 maxSize) {
    auto* const out = reinterpret_cast<unsigned char*>(into);
    const auto size = static_cast<std::size_t>(maxSize);
    std::size_t produced = 0;
    while (produced < size) {
        if (!parts.empty() && parts.front().resolving == nullptr) {
            Part& part = parts.front();
            const std::size_t count = std::min(size - produced, part.bytes.size() - part.at);
            std::memcpy(out + produced, part.bytes.data() + part.at, count);
            produced += count;
            part.at += count;
            if (part.at == part.bytes.size()) {
                dropFirstPart();
            }
            continue;
        }
        // Chunks are taken while the first one's symbols are resolved, as
        // many as may be in flight; text is handed on in order.
        if (stage == Stage::chunks && partsResolving < resolvingLimit()) {
            if (!stepChunks()) {
                return -1;
            }
            continue;
        }
        if (!parts.empty()) {
            expandFirstPart();
            continue;
        }
        bool going = true;
        switch (stage) {
            case Stage::chunks:
                going = stepChunks();
                break;
            case Stage::library:
                going = stepLibrary(out, size, produced);
                break;
            case Stage::trailer:
                going = checkTrailer();
                break;
            case Stage::rest:
                going = stepRest(out, size, produced);
                break;
            case Stage::ended:
                return static_cast<qint64>(produced);
        }
        if (!going) {
            return -1;
        }
    }
    return static_cast<qint64>(produced);
}

}  // namespace

std::unique_ptr<DecompressingDevice> openChunkedGzip(QIODevice& source, Bytes& start,
                                                     unsigned threads,
                                                     const GzipChunkLimits& limits) {
    const std::size_t header = gzipHeaderLength(start);
    if (threads == 0 || threads < limits.fewestThreads || header == 0 ||
        start.size() - header < 2 * limits.chunkBytes) {
        return nullptr;
    }
    return std::make_unique<ChunkedGzipDecompressor>(source, std::move(start), header, threads,
                                                     limits);
}

unsigned chunkedGzipShare(unsigned workers) {
    if (workers <= 1) {
        return 0;
    }
    return std::clamp(workers * 3 / 5, 1u, workers - 1);
}

unsigned chunkedGzipThreads(const DecompressingDevice& text) {
    const auto* const chunked = dynamic_cast<const ChunkedGzipDecompressor*>(&text);
    return chunked == nullptr ? 0 : chunked->threads();
}

ChunkedGzipProgress chunkedGzipProgress(const DecompressingDevice& text) {
    const auto* const chunked = dynamic_cast<const ChunkedGzipDecompressor*>(&text);
    return chunked == nullptr ? ChunkedGzipProgress{} : chunked->progress();
}
