// liblz4's functions that the program calls, forwarded to the library loaded at first use.
#include <lz4frame.h>

#include "decompress/libraries.h"
#include "sonames.h"

SharedLibrary& liblz4() {
    // Built once, on the first call, even when several threads make it together. Each forwarder's
    // __func__ is spelled as in this list.
    static SharedLibrary library(
        liblz4Soname,
        {"LZ4F_createDecompressionContext", "LZ4F_decompress", "LZ4F_freeDecompressionContext",
         "LZ4F_getErrorName", "LZ4F_getFrameInfo", "LZ4F_headerSize", "LZ4F_isError"});
    return library;
}

LZ4F_errorCode_t LZ4F_createDecompressionContext(LZ4F_dctx** context, unsigned version) {
    return liblz4().call<LZ4F_createDecompressionContext>(__func__, context, version);
}

size_t LZ4F_decompress(LZ4F_dctx* context, void* destination, size_t* destinationSize,
                       const void* source, size_t* sourceSize,
                       const LZ4F_decompressOptions_t* options) {
    return liblz4().call<LZ4F_decompress>(__func__, context, destination, destinationSize, source,
                                          sourceSize, options);
}

LZ4F_errorCode_t LZ4F_freeDecompressionContext(LZ4F_dctx* context) {
    return liblz4().call<LZ4F_freeDecompressionContext>(__func__, context);
}

const char* LZ4F_getErrorName(LZ4F_errorCode_t code) {
    return liblz4().call<LZ4F_getErrorName>(__func__, code);
}

size_t LZ4F_getFrameInfo(LZ4F_dctx* context, LZ4F_frameInfo_t* info, const void* source,
                         size_t* sourceSize) {
    return liblz4().call<LZ4F_getFrameInfo>(__func__, context, info, source, sourceSize);
}

size_t LZ4F_headerSize(const void* source, size_t sourceSize) {
    return liblz4().call<LZ4F_headerSize>(__func__, source, sourceSize);
}

unsigned LZ4F_isError(LZ4F_errorCode_t code) { return liblz4().call<LZ4F_isError>(__func__, code); }
