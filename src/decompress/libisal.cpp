// ISA-L's igzip functions that the program calls, forwarded to the library loaded at first use.
#include <isa-l/igzip_lib.h>

#include "decompress/decoders.h"
#include "decompress/libraries.h"
#include "sonames.h"

namespace {

SharedLibrary& libisal() {
    static SharedLibrary library(libisalSoname,
                                 {"isal_inflate", "isal_inflate_init", "isal_inflate_set_dict"});
    return library;
}

}  // namespace

void loadGzipLibrary() { libisal().load(); }

int isal_inflate(inflate_state* state) { return libisal().call<isal_inflate>(__func__, state); }

void isal_inflate_init(inflate_state* state) { libisal().call<isal_inflate_init>(__func__, state); }

int isal_inflate_set_dict(inflate_state* state, uint8_t* dict, uint32_t dict_len) {
    return libisal().call<isal_inflate_set_dict>(__func__, state, dict, dict_len);
}
