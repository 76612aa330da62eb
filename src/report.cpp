#include "report.h"

#include "output.h"

void printCountSummary(const WordCounts& counts) {
    printPiece(QString::number(counts.words));
    printPiece(QLatin1String(" (") + QString::number(qint64(counts.countMap.size())) +
               QLatin1String(")\n"));
}
