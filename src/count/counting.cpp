// Deciding how an input is read: an archive through its decompressor, the
// text stream for UTF-16 and UTF-32, ranges of a file that can seek, blocks
// of anything read in order.
#include "count/counting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/containerformat.h"
#include "archive/filewindow.h"
#include "count/containers.h"
#include "count/fileranges.h"
#include "count/inmemory.h"
#include "count/pipeblocks.h"
#include "count/sequentialinput.h"
#include "count/textstream.h"
#include "decompress/decompress.h"
#include "decompress/parallel.h"

namespace {

constexpr int utf8Mib = 106;

// How much sooner than a pipe's the counting threads of a decompressor's
// text start: one for each 2 MiB read while blocks wait, rather than 4.
constexpr std::int64_t decodedRampDivisor = 2;

// How many containers may hold one another, the input being the first: as
// deep as any corpus is packed, and no deeper, so that an archive that holds
// itself ends.
constexpr int deepestContainer = 8;

// The byte paths read the device raw and drop carriage returns themselves,
// after decoding, as QTextStream does; the device's text mode comes back on
// the way out.
struct RawReading {
    explicit RawReading(QIODevice& read) : device(read), textMode(read.isTextModeEnabled()) {
        read.setTextModeEnabled(false);
    }
    ~RawReading() { device.setTextModeEnabled(textMode); }
    RawReading(const RawReading&) = delete;
    RawReading& operator=(const RawReading&) = delete;

    QIODevice& device;
    const bool textMode;
};

// The first `count` bytes of the input, or all of it when shorter, read and
// put back: a pipe may hand them over in more than one read, which a peek
// would not wait for.
QByteArray peekStart(QIODevice& device, int count) {
    const RawReading raw(device);
    QByteArray start(count, '\0');
    qint64 got = 0;
    while (got < count) {
        const qint64 more = device.read(start.data() + got, count - got);
        if (more <= 0) {
            break;
        }
        got += more;
    }
    start.truncate(static_cast<int>(got));
    for (qint64 i = got; i-- > 0;) {
        device.ungetChar(start[static_cast<int>(i)]);
    }
    return start;
}

// Whether the input is UTF-16 or UTF-32, as its byte-order mark says: then
// it is the text stream's to decode.
bool isWideText(QIODevice& device) {
    const QTextCodec* const codec = QTextCodec::codecForUtfText(peekStart(device, 4), nullptr);
    return codec != nullptr && codec->mibEnum() != utf8Mib;
}

// The first bytes are looked at again, more of them each time, for as long
// as skippable frames lead further into the input.
Compression compressionOfStart(QIODevice& device) {
    std::size_t wanted = compressionPeekBytes;
    for (;;) {
        const QByteArray start = peekStart(device, static_cast<int>(wanted));
        const auto* const bytes = reinterpret_cast<const unsigned char*>(start.constData());
        const auto got = static_cast<std::size_t>(start.size());
        const std::size_t more = compressionBytesWanted(bytes, bytes + got);
        if (got < wanted || more <= got) {
            return compressionOf(bytes, bytes + got);
        }
        wanted = std::min(std::max(more, 2 * got), compressionPeekLimit);
    }
}

Container containerOfStart(QIODevice& device) {
    QByteArray start = peekStart(device, static_cast<int>(containerPeekBytes));
    const auto* bytes = reinterpret_cast<const unsigned char*>(start.constData());
    if (opensWithZeros(bytes, bytes + start.size())) {
        start = peekStart(device, static_cast<int>(emptyTarPeekBytes));
        bytes = reinterpret_cast<const unsigned char*>(start.constData());
    }
    return containerOf(bytes, bytes + start.size());
}

// Reads at any place of a file by its descriptor, from any thread.
std::int64_t readFileAt(int descriptor, std::int64_t offset, unsigned char* into,
                        std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(descriptor, into + done, size - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

enum class SizeCheck { holds, overstated, failed };

constexpr const char* shrank = "the file shrank while it was read";

// Whether the device holds the bytes its size says.  sysfs gives each of its
// files a size of 4096 whatever it holds: a file whose last byte by its size
// cannot be read while its size stays the same holds less than it says.  One
// whose size went down meanwhile shrank while it was read, which, like a
// read that fails, makes it unreadable: `failure` then says which.
SizeCheck checkSize(QIODevice& device, int descriptor, std::int64_t end, std::string& failure) {
    char last = 0;
    if (descriptor >= 0) {
        const std::int64_t got =
            readFileAt(descriptor, end - 1, reinterpret_cast<unsigned char*>(&last), 1);
        if (got < 0) {
            failure = std::strerror(errno);
            return SizeCheck::failed;
        }
        if (got == 1) {
            return SizeCheck::holds;
        }
        struct stat status {};
        if (fstat(descriptor, &status) == 0 && status.st_size == end) {
            return SizeCheck::overstated;
        }
        failure = shrank;
        return SizeCheck::failed;
    }
    // A device that cannot seek to its last byte has none there either.
    const std::int64_t begin = device.pos();
    const qint64 got = device.seek(end - 1) ? device.read(&last, 1) : 0;
    if (!device.seek(begin) || got < 0) {
        failure = readFailureOf(device);
        return SizeCheck::failed;
    }
    if (got == 1) {
        return SizeCheck::holds;
    }
    if (device.size() == end) {
        return SizeCheck::overstated;
    }
    failure = shrank;
    return SizeCheck::failed;
}

// Counts a device that can seek, from ranges read at any place: through the
// file's descriptor where it has one, else through the device itself, one
// read at a time.  One that holds less than its size says is read in order
// to its end instead, like a pipe.
WordCounts countSeekable(QIODevice& device, const CountingOptions& options) {
    const std::int64_t begin = device.pos();
    const std::int64_t end = device.size();
    const RawReading raw(device);
    auto* const file = qobject_cast<QFile*>(&device);
    auto* const window = dynamic_cast<FileWindow*>(&device);
    // A window of a file is read through the file's descriptor, at its own
    // place in the file.
    const int descriptor = window != nullptr ? window->descriptor()
                           : file != nullptr ? file->handle()
                                             : -1;
    const std::int64_t shift = window != nullptr ? window->offset() : 0;
    if (window != nullptr) {
        return countFileRanges(
            [descriptor, shift](std::int64_t offset, unsigned char* into, std::size_t size) {
                return readFileAt(descriptor, shift + offset, into, size);
            },
            begin, end, raw.textMode, options);
    }
    std::string sizeCheckFailure;
    switch (checkSize(device, descriptor, end, sizeCheckFailure)) {
        case SizeCheck::holds:
            break;
        case SizeCheck::overstated:
            return countPipeBlocks(device, raw.textMode, options);
        case SizeCheck::failed: {
            WordCounts failed;
            failed.failRead(sizeCheckFailure);
            return failed;
        }
    }
    if (descriptor >= 0) {
        return countFileRanges(
            [descriptor](std::int64_t offset, unsigned char* into, std::size_t size) {
                return readFileAt(descriptor, offset, into, size);
            },
            begin, end, raw.textMode, options);
    }
    std::mutex oneReadAtATime;
    WordCounts counts = countFileRanges(
        [&](std::int64_t offset, unsigned char* into, std::size_t size) -> std::int64_t {
            const std::lock_guard<std::mutex> lock(oneReadAtATime);
            const qint64 got = device.seek(offset) ? device.read(reinterpret_cast<char*>(into),
                                                                 static_cast<qint64>(size))
                                                   : -1;
            if (got < 0) {
                errno = EIO;  // what the device's own error string would not say better
            }
            return got;
        },
        begin, end, raw.textMode, options);
    device.seek(end);
    return counts;
}

// A pipe holds 64 KiB by default: its writer then waits for the reader, and
// the reader for the writer, at every 64 KiB.  A larger pipe lets both run
// on; where the system refuses, the pipe stays as it is.
void widenPipe(QIODevice& device) {
    auto* const file = qobject_cast<QFile*>(&device);
    if (file == nullptr || file->handle() < 0) {
        return;
    }
    struct stat status {};
    if (fstat(file->handle(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        fcntl(file->handle(), F_SETPIPE_SZ, 1 << 20);
    }
}

// The blocks of the files of one container that are read in order, counted
// on one set of workers from the first such file to the last.
using OrderedFiles = std::optional<PipeBlockRun>;

// Counts a device whose bytes are the text; read in order, into `ordered`
// when it is given, started on the first file that needs it.
WordCounts countText(QIODevice& device, const CountingOptions& requested,
                     OrderedFiles* ordered = nullptr) {
    if (QTextCodec::codecForLocale()->mibEnum() != utf8Mib || isWideText(device)) {
        return countTextStream(device, requested.blockChars, requested.wordLimit);
    }
    utf8Codec();  // looked up here, before any worker needs it
    // A piece held whole in a range or a block is never checked against the
    // word limit, so it must be too short to pass it: its bytes are at most
    // a range and what is read past it, or three blocks of a pipe, and each
    // byte that is not UTF-8 becomes a U+FFFD of three.  Longer pieces are
    // taken in piece by piece, where the limit is checked.
    CountingOptions options = requested;
    const std::size_t heldWhole = std::max<std::size_t>(options.wordLimit / 9, 1);
    options.rangeBytes = std::clamp<std::size_t>(options.rangeBytes, 1, heldWhole);
    options.longPieceBytes = std::clamp<std::size_t>(options.longPieceBytes, 1, heldWhole);
    // A file whose size is not known (those of /proc say 0) is read in
    // order, like a pipe.
    if (!device.isSequential() && device.size() > device.pos()) {
        return countSeekable(device, options);
    }
    const RawReading raw(device);
    widenPipe(device);
    if (ordered != nullptr) {
        if (!*ordered) {
            ordered->emplace(options);
        }
        return (*ordered)->add(device, raw.textMode);
    }
    return countPipeBlocks(device, raw.textMode, options);
}

WordCounts countNested(QIODevice& device, const CountingOptions& options, int containersAround,
                       OrderedFiles* ordered = nullptr);

// Counts a device whose bytes are the text or a container of files, inside
// `containersAround` others; a text read in order into `ordered` when given.
WordCounts countTextOrFiles(QIODevice& device, const CountingOptions& options, int containersAround,
                            OrderedFiles* ordered = nullptr) {
    const Container container = containerOfStart(device);
    if (container == Container::none) {
        return countText(device, options, ordered);
    }
    // libarchive reads a 7z from its end: one that comes in order is
    // refused, saying from where.
    if (container == Container::sevenZip && device.isSequential()) {
        const auto* const input = dynamic_cast<const SequentialInput*>(&device);
        WordCounts refused;
        refused.failRead(input != nullptr && input->readsDescriptor()
                             ? "a 7z archive cannot be read from a pipe"
                         : dynamic_cast<const DecompressingDevice*>(&device) != nullptr
                             ? "a 7z archive cannot be read inside a compressed file"
                             : "a 7z archive cannot be read inside another archive");
        return refused;
    }
    if (containersAround >= deepestContainer) {
        WordCounts tooDeep;
        tooDeep.failRead("archives are nested more than " + std::to_string(deepestContainer) +
                         " deep");
        return tooDeep;
    }
    // Each file starts afresh: its own compression, its own byte-order
    // mark, its own containers.  The plain texts among the files counted on
    // all the workers one after another (those read in order as the
    // container is decoded) share one run of blocks: a tar.gz of 64 files
    // of 6.7 MB took 1.27 times as long as the bare .gz on four cores when
    // each started its own threads.
    OrderedFiles orderedFiles;
    WordCounts counts =
        countContainer(device, container, options, [&](QIODevice& member, unsigned workers) {
            // A member is counted apart from the next, so a worker for each
            // 16 MiB would leave a container of files of a few megabytes to
            // one thread: a worker for each megabyte instead (a tar.gz of 64
            // files of 6.7 MB took 2.1 times as long as the bare .gz, 1.35
            // times with this, on four cores).
            CountingOptions memberOptions = options;
            memberOptions.workers = workers;
            memberOptions.bytesPerWorker = std::min<std::int64_t>(options.bytesPerWorker, 1 << 20);
            OrderedFiles* const shared = workers == options.workers ? &orderedFiles : nullptr;
            return countNested(member, memberOptions, containersAround + 1, shared);
        });
    if (orderedFiles && !counts.readFailed() && !counts.overlongWord) {
        addFileCounts(counts, orderedFiles->finish());
    }
    return counts;
}

WordCounts countNested(QIODevice& device, const CountingOptions& options, int containersAround,
                       OrderedFiles* ordered) {
    // Read in order, the device ends at its first end of file (see
    // count/sequentialinput.h), and is read through the wrapper from here on.
    if (device.isSequential() && dynamic_cast<SequentialInput*>(&device) == nullptr) {
        widenPipe(device);
        SequentialInput input(device);
        WordCounts counts = countNested(input, options, containersAround, ordered);
        // A read that failed is the cause of whatever failed above it.
        if (input.readFailed()) {
            counts.readFailure = input.failure();
        }
        return counts;
    }
    const Compression format = compressionOfStart(device);
    if (format == Compression::none) {
        return countTextOrFiles(device, options, containersAround, ordered);
    }
    // The text of an archive comes in order, as from a pipe, whatever the
    // archive is read from; the source's own pipe is widened all the same.
    widenPipe(device);
    const std::unique_ptr<DecompressingDevice> text =
        openDecompressed(device, format, options.workers, options.gzipChunks);
    // The threads that decompress are the run's too: the counting takes
    // the rest.
    CountingOptions countingOptions = options;
    countingOptions.workers = std::max(1u, options.workers - decompressingThreads(*text));
    // A counting thread is started only while blocks wait for the threads
    // there are; a decoder that outruns one thread (xz and zstd give text
    // at two or three times its pace) would otherwise have handed over
    // tens of megabytes before enough of them count.
    countingOptions.bytesPerWorker =
        std::max<std::int64_t>(options.bytesPerWorker / decodedRampDivisor, 1);
    // The text of a compressed file is not decompressed again, but it may
    // be a container: a .tar.gz.
    WordCounts counts = countTextOrFiles(*text, countingOptions, containersAround);
    // Damage to the compressed bytes is the cause of whatever failed in
    // their text (a container that ended too soon).
    if (text->failed()) {
        counts.readFailure = text->failure();
    }
    return counts;
}

}  // namespace

WordCounts countDevice(QIODevice& device, const CountingOptions& options) {
    return countNested(device, options, 0);
}

WordCounts countFile(const QString& path, const CountingOptions& options) {
    WordCounts refused;
    // Qt opens a directory as a file that reads nothing.
    if (QFileInfo(path).isDir()) {
        refused.failRead(std::strerror(EISDIR));
        return refused;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        refused.failRead(readFailureOf(file));
        return refused;
    }
    return countFile(file, options);
}

WordCounts countFile(QFile& file, const CountingOptions& options) {
    WordCounts counts = countDevice(file, options);
    // A failed read looks like the end of the file to the stream; only the
    // file itself remembers that the text was cut short.
    if (file.error() != QFileDevice::NoError) {
        counts.failRead(readFailureOf(file));
    }
    return counts;
}
