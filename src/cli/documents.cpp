// Printing the license and the version history compiled into the program.
#include "cli/documents.h"

#include <QFile>
#include <QTextStream>

#include "report/output.h"

void showDocument(const QString& path) {
    QFile file(path);
    QString text;
    // Text mode turns the documents' CRLF line ends into plain line feeds.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        text.append(QTextStream(&file).readAll());
    }
    printPiece(text);
}
