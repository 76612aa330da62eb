// Getting back the original bytes of file names the parser decoded.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// The command-line parser sees the arguments as text, decoded from the
// locale's encoding, and a file name whose bytes are not valid there (a
// Latin-1 name under UTF-8) comes out of it with U+FFFD in place of those
// bytes: a name that does not exist.  These give the bytes back.

// The original bytes of each of the parser's positional arguments, in the
// same order.  `arguments` is the whole argument vector, the program's name
// first; `positionalArguments` is what the parser made of it.  Each
// positional argument is the next entry, in order, whose decoding is that
// text.  An option or `--` can be taken for a positional argument of the same
// text only when both are ASCII, and then their bytes are the same; two
// entries that decode alike but differ in their bytes are both positional,
// and in order.  A text found in no entry keeps its own encoding.
QList<QByteArray> positionalArgumentBytes(const QList<QByteArray>& arguments,
                                          const QStringList& positionalArguments);
