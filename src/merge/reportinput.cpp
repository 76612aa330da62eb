// Reading a report a line at a time, through the decompressors of lexitally.
#include "merge/reportinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decompress/decompress.h"
#include "decompress/format.h"

namespace {

constexpr std::size_t bufferBytes = std::size_t(1) << 20;

// Reads until `count` bytes have come or the device ends: a pipe may hand a
// start over in several reads.  -1 when a read fails.
qint64 readFully(QIODevice& device, char* into, qint64 count) {
    qint64 got = 0;
    while (got < count) {
        const qint64 more = device.read(into + got, count - got);
        if (more < 0) {
            return -1;
        }
        if (more == 0) {
            break;
        }
        got += more;
    }
    return got;
}

// The compressed format the first bytes of `device` announce, the bytes read
// put back; skippable frames are followed as far as compressionBytesWanted
// asks.  Compression::none when they cannot be read either: the failure
// shows again on the first read of the text.
Compression compressionAtStart(QIODevice& device) {
    std::size_t wanted = compressionPeekBytes;
    for (;;) {
        QByteArray start(static_cast<int>(wanted), '\0');
        const qint64 got = readFully(device, start.data(), static_cast<qint64>(wanted));
        if (got < 0) {
            return Compression::none;
        }
        for (qint64 i = got; i-- > 0;) {
            device.ungetChar(start[static_cast<int>(i)]);
        }
        const auto* const bytes = reinterpret_cast<const unsigned char*>(start.constData());
        const auto size = static_cast<std::size_t>(got);
        const std::size_t more = compressionBytesWanted(bytes, bytes + size);
        if (size < wanted || more <= size) {
            return compressionOf(bytes, bytes + size);
        }
        wanted = std::min(std::max(more, 2 * size), compressionPeekLimit);
    }
}

// The first line feed in [from, end), or nullptr: eight bytes at a time,
// since a report's lines are a few bytes long, where memchr spends more on
// starting than on searching.
const char* lineFeedIn(const char* from, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    while (end - from >= 8) {
        std::uint64_t eight;
        std::memcpy(&eight, from, sizeof eight);
        const std::uint64_t feeds = eight ^ (ones * '\n');
        // The lowest byte that is zero has its high bit set here.
        const std::uint64_t zero = (feeds - ones) & ~feeds & (ones * 0x80);
        if (zero != 0) {
            return from + (__builtin_ctzll(zero) >> 3);
        }
        from += 8;
    }
    for (; from != end; ++from) {
        if (*from == '\n') {
            return from;
        }
    }
    return nullptr;
}

}  // namespace

ReportInput::~ReportInput() = default;

int ReportInput::open(const QByteArray& nativePath, unsigned workers) {
    if (nativePath == "-") {
        return openDescriptor(STDIN_FILENO, false, workers);
    }
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    return openDescriptor(descriptor, true, workers);
}

int ReportInput::openDescriptor(int descriptor, bool owned, unsigned workers) {
    struct stat status {};
    int error = 0;
    if (fstat(descriptor, &status) != 0) {
        error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        error = EISDIR;
    } else if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered,
                          owned ? QFileDevice::AutoCloseHandle : QFileDevice::DontCloseHandle)) {
        error = EIO;
    }
    if (error != 0) {
        if (owned) {
            close(descriptor);
        }
        return error;
    }
    device = &file;
    const Compression format = compressionAtStart(file);
    if (format != Compression::none) {
        decompressed = openDecompressed(file, format, workers);
        device = decompressed.get();
    }
    buffer.resize(bufferBytes);
    return 0;
}

bool ReportInput::isPlainFile() const {
    struct stat status {};
    return device == &file && fstat(file.handle(), &status) == 0 && S_ISREG(status.st_mode);
}

void ReportInput::openRange(int descriptor, std::int64_t begin, std::int64_t end,
                            std::size_t bytes) {
    rangeDescriptor = descriptor;
    rangeNext = begin;
    rangeEnd = end;
    buffer.resize(bytes);
}

qint64 ReportInput::readMore(char* into, qint64 most) {
    if (device != nullptr) {
        const qint64 got = device->read(into, most);
        return got < 0 || (decompressed && decompressed->failed()) ? -1 : got;
    }
    const qint64 wanted = std::min<qint64>(most, rangeEnd - rangeNext);
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t more = pread(rangeDescriptor, into + got,
                                   static_cast<std::size_t>(wanted - got), rangeNext + got);
        if (more < 0 && errno == EINTR) {
            continue;
        }
        if (more < 0) {
            return -1;
        }
        if (more == 0) {
            return -1;  // the file is shorter than it was when it was cut
        }
        got += more;
    }
    rangeNext += got;
    return got;
}

bool ReportInput::refill(const char*& from, std::string_view& keep) {
    if (ended) {
        return false;
    }
    const char* const base = buffer.data();
    const bool keepInBuffer =
        !keep.empty() && keep.data() >= base && keep.data() < base + buffer.size();
    const char* const moveFrom = keepInBuffer ? std::min(from, keep.data()) : from;
    const auto moved = static_cast<std::size_t>(base + filled - moveFrom);
    const auto shift = static_cast<std::size_t>(moveFrom - base);
    // A line as long as the buffer doubles it.
    if (moved * 2 > buffer.size()) {
        std::vector<char> larger(buffer.size() * 2);
        std::memcpy(larger.data(), moveFrom, moved);
        const char* const oldBase = buffer.data();
        buffer.swap(larger);
        from = buffer.data() + (from - oldBase - static_cast<std::ptrdiff_t>(shift));
        if (keepInBuffer) {
            keep = {buffer.data() + (keep.data() - oldBase - static_cast<std::ptrdiff_t>(shift)),
                    keep.size()};
        }
    } else {
        std::memmove(buffer.data(), moveFrom, moved);
        from -= shift;
        if (keepInBuffer) {
            keep = {keep.data() - shift, keep.size()};
        }
    }
    filled = moved;
    consumed = static_cast<std::size_t>(from - buffer.data());
    const qint64 got =
        readMore(buffer.data() + filled, static_cast<qint64>(buffer.size() - filled));
    if (got < 0) {
        failed = true;
        ended = true;
        return false;
    }
    if (got == 0) {
        ended = true;
        return false;
    }
    filled += static_cast<std::size_t>(got);
    return true;
}

bool ReportInput::nextLine(std::string_view& line, std::string_view& keep) {
    if (failed) {
        return false;
    }
    const char* from = buffer.data() + consumed;
    for (;;) {
        const char* const end = buffer.data() + filled;
        const char* const feed = lineFeedIn(from, end);
        if (feed != nullptr) {
            line = {from, static_cast<std::size_t>(feed - from)};
            consumed = static_cast<std::size_t>(feed + 1 - buffer.data());
            ++lines;
            return true;
        }
        if (!refill(from, keep)) {
            if (failed || from == buffer.data() + filled) {
                return false;
            }
            // The last line, without its line feed.
            line = {from, static_cast<std::size_t>(buffer.data() + filled - from)};
            consumed = filled;
            ++lines;
            return true;
        }
    }
}
