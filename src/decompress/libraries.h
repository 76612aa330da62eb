// The decompression libraries loaded the first time a run meets their format.
#pragma once

#include "decompress/sharedlibrary.h"

// liblzma (xz, lzip, .lzma), libbz2, liblz4 and ISA-L's igzip are not
// linked: a run on a plain text never maps them, nor their relocations.
// zlib and libzstd are, since Qt Core loads them in any case.  Each has its
// file of forwarders here (liblzma.cpp, ...), with the table of the
// functions the program calls from it.
SharedLibrary& liblzma();
SharedLibrary& libbz2();
SharedLibrary& liblz4();
// ISA-L's, in a build that has it, is loaded by loadGzipLibrary
// (decompress/decoders.h).
