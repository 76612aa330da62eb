#include "documents.h"

#include <QFile>
#include <QTextStream>

#include "output.h"

void showDocument(const QString& path) {
    QFile file(path);
    QString text;
    // Text mode turns the documents' CRLF line ends into plain line feeds.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        text.append(QTextStream(&file).readAll());
    }
    printPiece(text);
}
