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

TEST_P(Cli, PrintsExactly) {
    const CliCase& testCase = GetParam();
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    for (const Fixture& fixture : testCase.fixtures) {
        QFile file(directory.filePath(QString::fromUtf8(fixture.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(fixture.bytes), fixture.bytes.size());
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
