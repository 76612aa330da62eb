// Standard input, output and error made safe before anything opens a file.
#pragma once

// Makes sure standard input, output and error are open, before anything else
// opens a descriptor.  A descriptor left closed by the caller would be taken
// by the next file opened (Qt's event descriptor, the input file), and the
// report would be written into it.  Each closed one gets /dev/null opened
// read-only, so that reading it gives nothing and writing it fails with
// EBADF, as writing to the closed descriptor would have.
void openClosedStandardDescriptors();
