#include "cli_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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

QString writeFixture(const QString& directory, const Fixture& fixture) {
    const QString path = directory + QLatin1Char('/') + QString::fromUtf8(fixture.name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(fixture.bytes) != fixture.bytes.size()) {
        ADD_FAILURE() << "cannot write the fixture " << fixture.name;
        return QString();
    }
    return path;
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
