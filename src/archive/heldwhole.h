// A container read in order, held whole where it can seek: a 7z keeps its index at its end.
#pragma once

#include <QIODevice>
#include <cstdint>
#include <memory>
#include <string>

// A device that can seek, or why there is none.
struct HeldWhole {
    std::unique_ptr<QIODevice> device;
    bool tooLarge = false;  // the source holds more than the bound
    std::string failure;    // else why it could not be held
};

// The rest of `source`, read raw, in an unnamed temporary file in the
// folder for them ($TMPDIR, else /tmp), or in memory where no such file can
// be made, as a device that can seek, in text mode when the source was.
// None when the source holds more than `mostBytes`, or a read or a write
// fails; the source has then been read on past that.  The file goes with
// the device, and with the process however it ends.
HeldWhole holdWhole(QIODevice& source, std::int64_t mostBytes);
