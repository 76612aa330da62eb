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
#include <ostream>
#include <vector>

// The program under test.
QString lexitallyBinary();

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

struct Fixture {
    const char* name;
    QByteArray bytes;
};

struct CliCase {
    const char* name;
    QStringList arguments;  // "{dir}" stands for the fixture folder
    QByteArray out;         // "{prog}" stands for the program's path
    QByteArray err;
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
