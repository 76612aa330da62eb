// The end-to-end tests' table rows and the helpers that run the binary.
#pragma once

// The harness for end-to-end runs of the built program.  A table of CliCase
// rows, instantiated with INSTANTIATE_TEST_SUITE_P(Name, Cli, ...), runs each
// row and compares standard output, standard error and the exit status byte
// for byte.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <vector>

// The program under test.
QString lexitallyBinary();

// A temporary folder that an ordinary user may enter and read, holding a
// copy of the program under test.  Root runs some cases as nobody; the build
// tree may lie where nobody may enter (under /root, or a clone in a folder of
// mode 0700), so what nobody runs or reads is copied here.  The folder has
// mode 0755 and lies in the temporary folder when every folder above it lets
// others pass, else in /tmp.
class FolderForAnotherUser {
public:
    FolderForAnotherUser();
    // The folder was made and the program copied into it.
    bool isValid() const { return valid; }
    QString path() const { return folder.path(); }
    QString filePath(const QString& name) const { return folder.filePath(name); }
    // The copy of the program.
    QString program() const { return filePath(QStringLiteral("lexitally")); }

private:
    QTemporaryDir folder;
    bool valid = false;
};

struct Outcome {
    QByteArray out;
    QByteArray err;
    int status = -1;
};

// Runs a program to its end with LC_ALL=C.UTF-8 and no standard input.
Outcome run(const QString& program, const QStringList& arguments, const QString& directory);

// The same for a command line given as bytes, the program first (looked up
// in PATH when it has no slash), and with LC_ALL set to `locale`: for
// arguments that are not text in the test's encoding, which QProcess cannot
// pass on.
Outcome runBytes(const QList<QByteArray>& commandLine, const QString& directory,
                 const QByteArray& locale = "C.UTF-8");

// Runs a command line (as for runBytes) with a pseudo-terminal as its
// standard input, output and error and its controlling terminal, as if
// `typed` were typed at it and then the terminal's end-of-file key (VEOF,
// Ctrl-D) pressed `endOfFiles` times.  The terminal neither echoes nor turns
// line feeds into CR LF, so `out` is what the program wrote to it, standard
// error included.  A run that has not ended after `seconds` is killed:
// `status` is then -1.
Outcome runOnTerminal(const QList<QByteArray>& commandLine, const QString& directory,
                      const QByteArray& typed, int endOfFiles, const QByteArray& locale,
                      int seconds = 10);

struct Fixture {
    const char* name;
    QByteArray bytes;
};

struct CliCase {
    const char* name;
    QStringList arguments;  // "{dir}" stands for the fixture folder
    QByteArray out;         // "{prog}" stands for the program's path
    QByteArray err;         // "{dir}" stands for the fixture folder here too
    int status;
    std::vector<Fixture> fixtures = {};  // written into the fixture folder first
};

inline std::ostream& operator<<(std::ostream& stream, const CliCase& testCase) {
    return stream << testCase.name;
}

// Writes a fixture into `directory` and gives its path; fails the test (and
// gives an empty path) when the file cannot be written.  The name is taken
// as bytes, so it may be one that is not valid UTF-8 (the path given back
// is then only good for telling success from failure).
QString writeFixture(const QString& directory, const Fixture& fixture);

class Cli : public testing::TestWithParam<CliCase> {};
