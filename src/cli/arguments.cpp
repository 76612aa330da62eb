// The bytes of the parser's positional arguments, found again in argv.
#include "cli/arguments.h"

#include <QFile>
#include <QString>

QList<QByteArray> positionalArgumentBytes(const QList<QByteArray>& arguments,
                                          const QStringList& positionalArguments) {
    QList<QByteArray> bytes;
    bytes.reserve(positionalArguments.size());
    // The program's name is never a positional argument, and it need not be
    // ASCII: it must not stand in for a file name that decodes alike.
    int next = 1;
    for (const QString& positional : positionalArguments) {
        // QCoreApplication::arguments() decodes each entry this way.
        int at = next;
        while (at < arguments.size() && QString::fromLocal8Bit(arguments.at(at)) != positional) {
            ++at;
        }
        if (at == arguments.size()) {
            bytes.append(QFile::encodeName(positional));
            continue;
        }
        bytes.append(arguments.at(at));
        next = at + 1;
    }
    return bytes;
}
