// libbz2's functions that the program calls, forwarded to the library loaded at first use.
#include <bzlib.h>

#include "decompress/libraries.h"
#include "sonames.h"

SharedLibrary& libbz2() {
    static SharedLibrary library(libbz2Soname, {"BZ2_bzBuffToBuffCompress", "BZ2_bzDecompress",
                                                "BZ2_bzDecompressEnd", "BZ2_bzDecompressInit"});
    return library;
}

// The bzip2 block finder compresses a few letters once, to learn how a
// block is laid out at each bit offset.
int BZ2_bzBuffToBuffCompress(char* dest, unsigned int* destLen, char* source,
                             unsigned int sourceLen, int blockSize100k, int verbosity,
                             int workFactor) {
    return libbz2().call<BZ2_bzBuffToBuffCompress>(__func__, dest, destLen, source, sourceLen,
                                                   blockSize100k, verbosity, workFactor);
}

int BZ2_bzDecompress(bz_stream* stream) {
    return libbz2().call<BZ2_bzDecompress>(__func__, stream);
}

int BZ2_bzDecompressEnd(bz_stream* stream) {
    return libbz2().call<BZ2_bzDecompressEnd>(__func__, stream);
}

int BZ2_bzDecompressInit(bz_stream* stream, int verbosity, int small) {
    return libbz2().call<BZ2_bzDecompressInit>(__func__, stream, verbosity, small);
}
