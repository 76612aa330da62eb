// Running the real binary for the end-to-end tests and comparing what it
// gives.
#include "cli_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

QString lexitallyBinary() { return QStringLiteral(LEXITALLY_BINARY); }

namespace {

// Every folder from `path` up to the root lets others pass through it.
bool othersMayEnter(const QString& path) {
    QDir folder(QFileInfo(path).absoluteFilePath());
    while (QFileInfo(folder.absolutePath()).permission(QFileDevice::ExeOther)) {
        if (!folder.cdUp()) {
            return true;  // the root
        }
    }
    return false;
}

constexpr QFileDevice::Permissions readAndEnterByAll =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Where FolderForAnotherUser makes its folder.
QString templateOthersMayEnter() {
    const QString parent =
        othersMayEnter(QDir::tempPath()) ? QDir::tempPath() : QStringLiteral("/tmp");
    return parent + QStringLiteral("/lexitally-XXXXXX");
}

}  // namespace

FolderForAnotherUser::FolderForAnotherUser() : folder(templateOthersMayEnter()) {
    valid = folder.isValid() && othersMayEnter(QFileInfo(folder.path()).path()) &&
            QFile::setPermissions(folder.path(), readAndEnterByAll) &&
            QFile::copy(lexitallyBinary(), program()) &&
            QFile::setPermissions(program(), readAndEnterByAll);
}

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

Outcome runOnTerminal(const QList<QByteArray>& commandLine, const QString& directory,
                      const QByteArray& typed, int endOfFiles, const QByteArray& locale,
                      int seconds) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
        ptsname(terminal) == nullptr || commandLine.isEmpty()) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return {};
    }
    const std::string side = ptsname(terminal);
    // Set up before the program starts: no echo, no CR LF, canonical input.
    const int settingUp = open(side.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (settingUp < 0 || tcgetattr(settingUp, &settings) != 0) {
        ADD_FAILURE() << "cannot set the pseudo-terminal up";
        return {};
    }
    settings.c_lflag = (settings.c_lflag | ICANON) & ~tcflag_t(ECHO | ECHONL);
    settings.c_oflag &= ~tcflag_t(ONLCR);
    tcsetattr(settingUp, TCSANOW, &settings);
    // Held open until the end: a terminal whose other side nobody has open
    // drops what is typed at it, which the program may not have opened yet.

    // All that the child needs is made before the fork: after it, only calls
    // that are safe in a child of a process with threads.
    std::vector<std::string> storage;
    for (const QByteArray& argument : commandLine) {
        storage.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::string localeSetting = "LC_ALL=" + locale.toStdString();
    const QByteArray workingDirectory = QFile::encodeName(directory);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int controlling = open(side.c_str(), O_RDWR);  // becomes the controlling terminal
        if (controlling < 0 || chdir(workingDirectory.constData()) != 0) {
            _exit(127);
        }
        dup2(controlling, 0);
        dup2(controlling, 1);
        dup2(controlling, 2);
        close(controlling);
        close(settingUp);
        close(terminal);
        putenv(localeSetting.data());
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "cannot fork";
        close(settingUp);
        close(terminal);
        return {};
    }
    QByteArray keys = typed + QByteArray(endOfFiles, char(settings.c_cc[VEOF]));
    if (write(terminal, keys.constData(), std::size_t(keys.size())) != keys.size()) {
        ADD_FAILURE() << "cannot type at the pseudo-terminal";
    }
    Outcome outcome;
    int waitStatus = 0;
    bool ended = false;
    for (int tenths = 0; tenths < 10 * seconds && !ended; ++tenths) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
            char bytes[4096];
            const ssize_t got = read(terminal, bytes, sizeof bytes);
            if (got > 0) {
                outcome.out.append(bytes, int(got));
            }
        }
        ended = waitpid(child, &waitStatus, WNOHANG) == child;
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &waitStatus, 0);
    }
    // What it wrote last, once it has ended; then the terminal has no other
    // end open and reading it fails.
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
            break;
        }
        char bytes[4096];
        const ssize_t got = read(terminal, bytes, sizeof bytes);
        if (got <= 0) {
            break;
        }
        outcome.out.append(bytes, int(got));
    }
    close(settingUp);
    close(terminal);
    outcome.status = ended && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return outcome;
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
    const QByteArray expectedErr =
        QByteArray(testCase.err).replace("{dir}", directory.path().toUtf8());
    EXPECT_EQ(result.err.toStdString(), expectedErr.toStdString());
    EXPECT_EQ(result.status, testCase.status);
}
