// liblzma's functions that the program calls, forwarded to the library loaded at first use.
#include <lzma.h>

#include "decompress/libraries.h"
#include "sonames.h"

// Defines the liblzma functions the decoders call, under the names lzma.h declares, and passes
// each call on through the one SharedLibrary built when liblzma() is first called. Results,
// lzma_ret codes among them, go back to the caller unchanged.
SharedLibrary& liblzma() {
    static SharedLibrary library(
        liblzmaSoname, {"lzma_alone_decoder", "lzma_code", "lzma_end", "lzma_lzip_decoder",
                        "lzma_stream_decoder", "lzma_stream_decoder_mt"});
    return library;
}

// The header declares these functions as not throwing, so the definitions must say noexcept too.
// An exception that left a forwarder would therefore end the program through std::terminate rather
// than reach the decoder that called it.
lzma_ret lzma_alone_decoder(lzma_stream* stream, uint64_t memoryLimit) noexcept {
    return liblzma().call<lzma_alone_decoder>(__func__, stream, memoryLimit);
}

lzma_ret lzma_code(lzma_stream* stream, lzma_action action) noexcept {
    return liblzma().call<lzma_code>(__func__, stream, action);
}

void lzma_end(lzma_stream* stream) noexcept { liblzma().call<lzma_end>(__func__, stream); }

lzma_ret lzma_lzip_decoder(lzma_stream* stream, uint64_t memoryLimit, uint32_t flags) noexcept {
    return liblzma().call<lzma_lzip_decoder>(__func__, stream, memoryLimit, flags);
}

lzma_ret lzma_stream_decoder(lzma_stream* stream, uint64_t memoryLimit, uint32_t flags) noexcept {
    return liblzma().call<lzma_stream_decoder>(__func__, stream, memoryLimit, flags);
}

lzma_ret lzma_stream_decoder_mt(lzma_stream* stream, const lzma_mt* options) noexcept {
    return liblzma().call<lzma_stream_decoder_mt>(__func__, stream, options);
}
