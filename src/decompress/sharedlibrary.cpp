// Opening a library by its soname at first use, and finding its functions.
#include "decompress/sharedlibrary.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LibraryMissing::LibraryMissing(const std::string& soname, const std::string& reason)
    : std::runtime_error("cannot load " + soname + " (" + reason + ")") {}

SharedLibrary::SharedLibrary(const char* name, std::initializer_list<const char*> functions)
    : soname(name), names(functions) {}

namespace {

// dlerror's text, less the soname it opens with when it has it: the message
// names the library already.
std::string reasonFromLoader(const char* soname) {
    const char* const error = dlerror();
    std::string reason = error != nullptr ? error : "unknown error";
    const std::string prefix = std::string(soname) + ": ";
    if (reason.compare(0, prefix.size(), prefix) == 0) {
        reason.erase(0, prefix.size());
    }
    return reason;
}

}  // namespace

void SharedLibrary::load() {
    std::call_once(once, [this] {
        // Never closed: the functions stay in use until the process ends.
        // Bound lazily, as a library linked at start-up is: binding every
        // symbol of libarchive and of the libxml2 and nettle it brings cost
        // a run on a small tar about 0.15 ms.  The functions the program
        // calls are looked up here all the same.
        void* const handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            failure = reasonFromLoader(soname);
            return;
        }
        std::vector<void*> found;
        found.reserve(names.size());
        for (const char* const name : names) {
            // dlsym in the library's own scope: the program's forwarders of
            // the same names are never found there.
            void* const function = dlsym(handle, name);
            if (function == nullptr) {
                failure = reasonFromLoader(soname);
                return;
            }
            found.push_back(function);
        }
        addresses = std::move(found);
    });
    if (!failure.empty()) {
        throw LibraryMissing(soname, failure);
    }
}

void* SharedLibrary::address(const char* name) {
    try {
        load();
    } catch (const LibraryMissing& missing) {
        std::fprintf(stderr, "lexitally: %s\n", missing.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (std::strcmp(names[index], name) == 0) {
            return addresses[index];
        }
    }
    // A forwarder whose function is missing from the table: every run
    // that calls it stops here, with the library there or not.
    std::fprintf(stderr, "lexitally: %s is not among the functions listed for %s\n", name, soname);
    std::abort();
}
