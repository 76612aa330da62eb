// Opening a container of files and handing on its regular files one at a
// time, each as a device that gives its bytes.
#pragma once

#include <QIODevice>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/containerformat.h"
#include "archive/ziplayout.h"

struct archive;
struct archive_entry;

// Reads a tar, cpio, zip or 7z through libarchive, from `source` (an open
// device whose next bytes are the container; read raw while the reader
// lives), and gives each regular file it holds in turn.  Directories,
// symbolic links, devices and sockets hold no text and are passed over; a
// FIFO is read as a file (a zip or 7z tool that packs its standard input
// stores it as a FIFO that holds the data, and any other holds none); a
// hard link is the file it names, counted where that file's data is.  Any
// damage (a header whose checksum fails, a member's CRC, an end cut off),
// an encrypted member, a method the library cannot decode, and a zip whose
// records disagree or whose entries overlap make the reader fail: failed()
// says so, failure() why, in the words the user is told ("member
// notes/a.txt is encrypted", "damaged at byte 1024 (tar: ...)" in
// libarchive's words), and what was read before is not the whole
// container.  A member device whose read fails gives the same reason as its
// errorString().  Memory stays bounded however large a member is.
class ContainerReader {
public:
    // `placeOfSource` is where `source` starts in the container the
    // reasons speak of (an entry of a zip read by a reader of its own),
    // added to every place they give.
    ContainerReader(QIODevice& source, Container format, std::int64_t placeOfSource = 0);
    ~ContainerReader();
    ContainerReader(const ContainerReader&) = delete;
    ContainerReader& operator=(const ContainerReader&) = delete;

    // The next regular file, as a read-only device in text mode when the
    // source was, valid until the next call; nothing at the end of the
    // container or once it failed.  A member stored as it is in a tar or
    // cpio on disk is a FileWindow that can seek, so that its ranges are
    // read in parallel; any other is read in order.  Parts of a member
    // left unread are passed over by the next call.
    QIODevice* nextMember();

    // Whether the member nextMember gave reads the file by itself, apart
    // from the reader: a stored member of a tar or cpio on disk, or an
    // entry of a zip on disk, which decodes itself through a reader of its
    // own.  Such a member can be taken, and counted on another thread while
    // the reader goes on.
    bool memberStandsAlone() const { return memberBytes >= 0; }
    // The bytes such a member takes in the container (its compressed size).
    std::int64_t memberStoredBytes() const { return memberBytes; }
    std::unique_ptr<QIODevice> takeMember();

    bool failed() const { return !failureReason.empty(); }
    const std::string& failure() const { return failureReason; }

private:
    class MemberDevice;
    class ZipEntryDevice;
    struct Callbacks;

    // Says why the reader cannot go on; the first reason stays, for it is
    // where the failure was found.
    void fail(const std::string& reason);
    // What libarchive said of the failure at `offset`, in its own words.
    std::string damagedAt(std::int64_t offset) const;
    bool isLinkCountedBefore(archive_entry* entry);
    bool cpioTrailerWasNext(std::int64_t headerStart, archive_entry* entry) const;
    static std::int64_t sparseSize(archive_entry* entry);
    void checkZipEnd(std::int64_t directoryStart);
    std::unique_ptr<QIODevice> windowOfMember(archive_entry* entry);

    QIODevice& source;
    const Container format;
    const std::int64_t placeBase;
    const bool sourceTextMode;
    // Where the source is a file, or a window of one, that can seek: its
    // descriptor and where the container starts in it.
    int descriptor = -1;
    std::int64_t containerStart = 0;
    std::unique_ptr<Callbacks> callbacks;
    archive* reader = nullptr;
    std::unique_ptr<QIODevice> member;
    std::int64_t memberBytes = -1;
    std::string failureReason;
    bool ended = false;
    int headersRead = 0;
    // The files, by device and inode, whose data a cpio gave before.
    std::set<std::pair<std::uint64_t, std::int64_t>> countedLinks;
    // A zip on disk is read by its central directory, each entry by a
    // reader of its own.
    bool zipByDirectory = false;
    std::vector<ZipEntry> zipEntries;
    std::size_t nextZipEntry = 0;
    // A zip read in order: the local headers met so far.
    std::vector<StreamedHeader> streamedHeaders;
    std::int64_t zipMarkerBytes = 0;
};
