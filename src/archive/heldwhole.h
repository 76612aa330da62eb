// A container read in order, held whole where it can seek: a 7z keeps its index at its end.
#pragma once

#include <QIODevice>
#include <cstdint>
#include <memory>

// The rest of `source`, read raw, in an unnamed temporary file in the
// folder for them ($TMPDIR, else /tmp), or in memory where no such file can
// be made, as a device that can seek, in text mode when the source was.
// Nothing when the source holds more than `mostBytes`, or a read or a
// write fails; the source has then been read on past that.  The file goes
// with the device, and with the process however it ends.
std::unique_ptr<QIODevice> holdWhole(QIODevice& source, std::int64_t mostBytes);
