// Running the real binary for the end-to-end tests and comparing what it
// gives.
#include "cli_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

QString lexitallyBinary() { return QStringLiteral(LEXITALLY_BINARY); }

Outcome run(const QString& program, const QStringList& arguments, const QString& directory) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the program did not finish normally";
    }
    return {process.readAllStandardOutput(), process.readAllStandardError(), process.exitCode()};
}

namespace {

QByteArray readWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

Outcome runBytes(const QList<QByteArray>& commandLine, const QString& directory,
                 const QByteArray& locale) {
    // The output goes to files rather than pipes: nothing needs reading
    // while the program runs.
    const QTemporaryDir capture;
    if (!capture.isValid() || commandLine.isEmpty()) {
        ADD_FAILURE() << "cannot run the command line";
        return {};
    }
    const QByteArray outPath = QFile::encodeName(capture.filePath(QStringLiteral("out")));
    const QByteArray errPath = QFile::encodeName(capture.filePath(QStringLiteral("err")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT, 0600);
    const QByteArray workingDirectory = QFile::encodeName(directory);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());

    std::vector<std::string> storage;
    for (const QByteArray& argument : commandLine) {
        storage.push_back(argument.toStdString());
    }
    std::vector<std::string> environment{"LC_ALL=" + locale.toStdString()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LC_ALL=", 7) != 0) {
            environment.emplace_back(*variable);
        }
    }
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& string : strings) {
            list.push_back(string.data());
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(storage);
    std::vector<char*> envp = pointers(environment);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return {};
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    if (!WIFEXITED(waitStatus)) {
        ADD_FAILURE() << "the program did not finish normally: wait status " << waitStatus;
    }
    return {readWhole(capture.filePath(QStringLiteral("out"))),
            readWhole(capture.filePath(QStringLiteral("err"))),
            WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1};
}

QString writeFixture(const QString& directory, const Fixture& fixture) {
    const QByteArray path = QFile::encodeName(directory) + '/' + fixture.name;
    std::FILE* const file = std::fopen(path.constData(), "wb");
    const std::size_t size = std::size_t(fixture.bytes.size());
    const bool written =
        file != nullptr && std::fwrite(fixture.bytes.constData(), 1, size, file) == size;
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        ADD_FAILURE() << "cannot write the fixture " << fixture.name;
        return QString();
    }
    return QFile::decodeName(path);
}

TEST_P(Cli, PrintsExactly) {
    const CliCase& testCase = GetParam();
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    for (const Fixture& fixture : testCase.fixtures) {
        ASSERT_FALSE(writeFixture(directory.path(), fixture).isEmpty());
    }
    QStringList arguments;
    for (const QString& argument : testCase.arguments) {
        arguments.append(QString(argument).replace(QStringLiteral("{dir}"), directory.path()));
    }
    const Outcome result = run(lexitallyBinary(), arguments, directory.path());
    const QByteArray expectedOut =
        QByteArray(testCase.out).replace("{prog}", lexitallyBinary().toUtf8());
    EXPECT_EQ(result.out.toStdString(), expectedOut.toStdString());
    EXPECT_EQ(result.err.toStdString(), testCase.err.toStdString());
    EXPECT_EQ(result.status, testCase.status);
}
