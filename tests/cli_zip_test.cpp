// End-to-end runs on zips as they are found: written by other tools than
// the ones the container tests use, damaged, or made to lie about their
// entries.  Each zip is made by the test (Python's zipfile and struct, 7-Zip,
// zip, and hex edits of what they write) and counted from the file and from
// a pipe, which must give the same report and status; the reason a refusal
// gives is where each reader found the fault.

#include <QFile>
#include <QTemporaryDir>

#include "cli_support.h"

namespace {

const QString binary = lexitallyBinary();

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE\ntype: \"{prog} -h\" for help.\n";

// What every row's Python can call: zips made whole by zipfile and taken
// apart by struct, so that a row says only what it changes.
const char* const helpers = R"(
import io, os, struct, subprocess, zipfile, zlib

TEXT = ' '.join('w%d' % (i % 37) for i in range(1, 502)) + '\n'  # 501 (37)

def four(comment=b''):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in [('a.txt', 'alpha one\n'), ('b.txt', 'beta one\n'),
                           ('c.txt', 'gamma one\n'), ('d.txt', 'delta one\n')]:
            z.writestr(name, text)
        z.comment = comment
    return bytearray(out.getvalue())  # 8 (5)

def end(b):
    return b.rfind(b'PK\x05\x06')

def put(b, at, fmt, value):
    b[at:at + struct.calcsize(fmt)] = struct.pack(fmt, value)

def every(b, signature):
    at = b.find(signature)
    while at >= 0:
        yield at
        at = b.find(signature, at + 1)

def local(name, data, method=0, extra=b'', size=None, crc=None):
    size = len(data) if size is None else size
    crc = zlib.crc32(data) if crc is None else crc
    return struct.pack('<4sHHHHHIIIHH', b'PK\x03\x04', 20, 0, method, 0, 0x21, crc, size, size,
                       len(name), len(extra)) + name + extra

def central(name, offset, data=b'', method=0, size=None, full=None, crc=None, mode=0o100644):
    size = len(data) if size is None else size
    full = len(data) if full is None else full
    crc = zlib.crc32(data) if crc is None else crc
    return struct.pack('<4sHHHHHHIIIHHHHHII', b'PK\x01\x02', 3 << 8 | 20, 20, 0, method, 0, 0x21,
                       crc, size, full, len(name), 0, 0, 0, 0, mode << 16, offset) + name

def endrecord(count, size, offset):
    return struct.pack('<4sHHHHIIH', b'PK\x05\x06', 0, 0, count, count, size, offset, 0)

# What 7-Zip writes for TEXT, with its system (3, Unix) in the upper byte of
# each local header's version needed, as 7-Zip and WinZip put it there.
def seven(*switches):
    open('t.txt', 'w').write(TEXT)
    subprocess.run(['7zz', 'a', '-tzip', *switches, 'made.zip', 't.txt'], check=True,
                   stdout=subprocess.DEVNULL)
    b = bytearray(open('made.zip', 'rb').read())
    for at in every(b, b'PK\x03\x04'):
        b[at + 5] = 3
    return b

# Local headers nested in each other's extra fields, all of whose data is
# the one deflated kernel after the outermost: `n` entries of 500,000
# words each from a file of a few kilobytes.
def nested(n):
    words = b'a ' * 500000
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    kernel = packer.compress(words) + packer.flush()
    header = b''
    for i in reversed(range(n)):
        extra = struct.pack('<HH', 0xcafe, len(header)) + header if header else b''
        header = bytearray(local(b'm%03d' % i, b'', 8, extra, len(kernel), zlib.crc32(words)))
        put(header, 22, '<I', len(words))
    body = bytes(header) + kernel
    directory = b''.join(central(b'm%03d' % i, 38 * i, method=8, size=len(kernel),
                                 full=len(words), crc=zlib.crc32(words)) for i in range(n))
    return body, directory

def save(b):
    open('x.zip', 'wb').write(bytes(b))
)";

struct ZipCase {
    const char* name;
    const char* python;  // makes x.zip in the current folder
    QByteArray out;
    int status;
    // Why the zip is refused, from the file; from a pipe, where the reader
    // in order finds another fault first, `pipeReason`.
    const char* reason = nullptr;
    const char* pipeReason = nullptr;
};

std::ostream& operator<<(std::ostream& stream, const ZipCase& testCase) {
    return stream << testCase.name;
}

class Zip : public testing::TestWithParam<ZipCase> {};

Outcome runShell(const QString& script, const QString& directory) {
    return run(QStringLiteral("sh"), {QStringLiteral("-c"), script, binary}, directory);
}

TEST_P(Zip, FileAndPipeGiveTheAnswer) {
    const ZipCase& row = GetParam();
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QFile script(directory.filePath(QStringLiteral("make.py")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QByteArray(helpers) + row.python + "\n");
    script.close();
    const Outcome made =
        run(QStringLiteral("/usr/bin/python3"), {script.fileName()}, directory.path());
    ASSERT_EQ(made.status, 0) << made.err.constData();
    const QByteArray out = QByteArray(row.out).replace("{prog}", binary.toUtf8());
    const auto saying = [](const char* file, const char* reason) {
        return reason == nullptr ? QByteArray()
                                 : "lexitally: " + QByteArray(file) + ": " + reason + '\n';
    };
    const struct {
        const char* command;
        QByteArray err;
    } ways[] = {
        {"exec \"$0\" -c x.zip", saying("x.zip", row.reason)},
        {"cat x.zip | exec \"$0\" -c /dev/stdin",
         saying("/dev/stdin", row.pipeReason != nullptr ? row.pipeReason : row.reason)},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.command);
        const Outcome result = runShell(QString::fromUtf8(way.command), directory.path());
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, way.err);
        EXPECT_EQ(result.status, row.status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Found, Zip,
    testing::Values(
        // Other writers.
        ZipCase{"7-Zip, deflate", "save(seven('-mm=Deflate'))", "501 (37)\n", 0},
        ZipCase{"7-Zip, bzip2", "save(seven('-mm=BZip2'))", "501 (37)\n", 0},
        ZipCase{"7-Zip, lzma", "save(seven('-mm=LZMA'))", "501 (37)\n", 0},
        ZipCase{"7-Zip, PPMd", "save(seven('-mm=PPMd'))", "501 (37)\n", 0},
        ZipCase{"7-Zip, AES", "save(seven('-mem=AES256', '-psecret'))", notReadable, 1,
                "member t.txt is encrypted"},
        ZipCase{"7-Zip, traditional encryption", "save(seven('-mem=ZipCrypto', '-psecret'))",
                notReadable, 1, "member t.txt is encrypted"},
        // Only the method and the extra field say so.
        ZipCase{"7-Zip, AES without the encryption flag",
                R"(b = seven('-mem=AES256', '-psecret')
for at in every(b, b'PK\x03\x04'): b[at + 6] &= 0xfe
for at in every(b, b'PK\x01\x02'): b[at + 8] &= 0xfe
save(b))",
                notReadable, 1, "member t.txt is encrypted",
                "damaged at byte 46 (zip: Unsupported ZIP compression method (99: aes))"},
        ZipCase{"a FIFO that zip packed from its standard input",
                "subprocess.run('printf \"alpha beta\\\\n\" | zip -q x.zip -', shell=True, "
                "check=True)",
                "2 (2)\n", 0},
        ZipCase{"a FIFO that holds nothing",
                R"(out = io.BytesIO()
with zipfile.ZipFile(out, 'w') as z:
    fifo = zipfile.ZipInfo('fifo'); fifo.create_system = 3; fifo.external_attr = 0o010644 << 16
    z.writestr(fifo, b''); z.writestr('a.txt', 'alpha\n')
save(out.getvalue()))",
                "1 (1)\n", 0},
        ZipCase{"MS-DOS folders: empty, named with a slash, no folder flag",
                R"(out = io.BytesIO()
with zipfile.ZipFile(out, 'w') as z:
    for i in range(6):
        folder = zipfile.ZipInfo('d%d/' % i); folder.create_system = 0; z.writestr(folder, b'')
b = bytearray(out.getvalue())
for at in every(b, b'PK\x01\x02'): put(b, at + 38, '<I', 0)
save(b))",
                "0 (0)\n", 0},
        ZipCase{"a zip64 end record, sound, behind an end record that is not",
                R"(b = four(); at = end(b)
count, size, offset = struct.unpack('<HII', bytes(b[at + 10:at + 20]))
zip64 = struct.pack('<4sQHHIIQQQQ', b'PK\x06\x06', 44, 45, 45, 0, 0, count, count, size, offset)
locator = struct.pack('<4sIQI', b'PK\x06\x07', 0, at, 1)
b = b[:at] + zip64 + locator + b[at:]; at = end(b)
put(b, at + 8, '<H', 9); put(b, at + 10, '<H', 9); put(b, at + 12, '<I', 7); put(b, at + 16, '<I', 5)
save(b))",
                "8 (5)\n", 0},
        // The count of 65,537 entries in a 16-bit field, as writers
        // without zip64 leave it: all but the last are folders, so that
        // only the directory is long.
        ZipCase{"65,537 entries, counted modulo 65,536",
                R"(body = bytearray(); directory = bytearray()
for i in range(65537):
    name, data, mode = (b'%05d/' % i, b'', 0o40755) if i < 65536 else (b't', b'alpha beta\n', 0o100644)
    directory += central(name, len(body), data, mode=mode); body += local(name, data) + data
save(body + directory + endrecord(1, len(directory), len(body))))",
                "2 (2)\n", 0},
        // End records that lie, on a zip of four files.
        ZipCase{"the end record counts 3 of 4 entries",
                "b = four(); put(b, end(b) + 8, '<H', 3); put(b, end(b) + 10, '<H', 3); save(b)",
                notReadable, 1,
                "damaged at byte 391 (zip: the end record counts 3 entries, the central directory "
                "holds 4)"},
        ZipCase{"the end record counts no entry",
                "b = four(); put(b, end(b) + 8, '<H', 0); put(b, end(b) + 10, '<H', 0); save(b)",
                notReadable, 1,
                "damaged at byte 391 (zip: the end record counts 0 entries, the central directory "
                "holds 4)"},
        ZipCase{"the end record counts 0xffff entries, with no zip64 record",
                "b = four(); put(b, end(b) + 8, '<H', 0xffff); put(b, end(b) + 10, '<H', 0xffff); "
                "save(b)",
                notReadable, 1,
                "damaged at byte 391 (zip: the end record counts 65535 entries, the central "
                "directory holds 4)"},
        ZipCase{"the end record gives the directory no size",
                "b = four(); put(b, end(b) + 12, '<I', 0); save(b)", notReadable, 1,
                "damaged at byte 391 (zip: the central directory does not end where its end record "
                "starts)"},
        ZipCase{"the end record gives the directory one entry's size",
                "b = four(); put(b, end(b) + 12, '<I', 46); save(b)", notReadable, 1,
                "damaged at byte 391 (zip: the central directory does not end where its end record "
                "starts)"},
        ZipCase{"an empty end record that ends the comment",
                R"(save(four(b'PK\x05\x06' + bytes(18))))", "8 (5)\n", 0},
        ZipCase{"an empty end record inside the comment",
                R"(save(four(b'see PK\x05\x06' + bytes(18) + b' here')))", "8 (5)\n", 0},
        ZipCase{"a local header that names its member otherwise",
                "b = four(); b[b.find(b'b.txt')] = ord('x'); save(b)", notReadable, 1,
                "damaged at byte 47 (zip: the local header of b.txt names another member)"},
        // The zip bomb of nested local headers, whose entries overlap: with
        // a count one more than its directory holds, and with a true one.
        // Read, it would be 50,000,000 words.
        ZipCase{"local headers nested in extra fields, a lying count",
                "body, directory = nested(100); "
                "save(body + directory + endrecord(101, len(directory), len(body)))",
                notReadable, 1,
                "damaged at byte 9784 (zip: the end record counts 101 entries, the central "
                "directory holds 100)"},
        ZipCase{
            "local headers nested in extra fields",
            "body, directory = nested(100); "
            "save(body + directory + endrecord(100, len(directory), len(body)))",
            notReadable, 1, "entries of the zip overlap",
            "damaged at byte 4784 (zip: the central directory lists 100 entries, the zip holds 1)"},
        // The marker of a zip that was to be split, its places counted from
        // the start of the file.
        ZipCase{"a spanning marker, then a whole zip",
                R"(b = bytearray(b'PK00') + four()
for at in every(b, b'PK\x01\x02'): put(b, at + 42, '<I', struct.unpack_from('<I', b, at + 42)[0] + 4)
put(b, end(b) + 16, '<I', struct.unpack_from('<I', b, end(b) + 16)[0] + 4)
save(b))",
                "8 (5)\n", 0},
        // Damage with no central directory.
        ZipCase{"a local header that claims more bytes than the file holds",
                R"(save(b'PK\x03\x04' + b'0' * 58))", notReadable, 1,
                "damaged at byte 62 (zip: no end of central directory record)",
                "damaged at byte 0 (zip: Truncated ZIP file header)"},
        ZipCase{"a spanning marker, then a member cut off", R"(save(b'PK\x07\x08' + four()[:70]))",
                notReadable, 1, "damaged at byte 74 (zip: no end of central directory record)",
                "damaged at byte 51 (zip: Truncated ZIP file header)"},
        ZipCase{"a member in lzma, cut off",
                R"(out = io.BytesIO()
with zipfile.ZipFile(out, 'w', zipfile.ZIP_LZMA) as z: z.writestr('t.txt', TEXT)
save(out.getvalue()[:39]))",
                notReadable, 1, "damaged at byte 39 (zip: no end of central directory record)",
                "damaged at byte 35 (zip: Truncated lzma data)"}));

// 7-Zip records what it packs from its standard input as a FIFO that holds
// the data.  A 7z is read from a file alone.
TEST(CliZip, SevenZipStandardInputIsAFile) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const Outcome result = runShell(
        QStringLiteral("printf 'alpha beta\\n' | 7zz a -si x.7z >/dev/null && exec \"$0\" -c x.7z"),
        directory.path());
    EXPECT_EQ(result.out, "2 (2)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
