// The documents compiled into the executable, printed on request.
#pragma once

#include <QString>

// Prints a document compiled into the executable.  A path the bundle does
// not hold prints nothing.
void showDocument(const QString& path);
