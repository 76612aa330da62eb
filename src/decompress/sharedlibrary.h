// A shared library loaded the first time a run needs it, rather than at start-up.
#pragma once

#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// Thrown where a run meets a format whose library cannot be loaded: the
// system lacks it, or has one without a function this program calls.
class LibraryMissing : public std::runtime_error {
public:
    LibraryMissing(const std::string& soname, const std::string& reason);
};

// A library that is not linked but opened by its soname with dlopen(3) at
// the first run that meets its format, as system daemons load their
// optional compression libraries: start-up then pays only for what every
// run uses.  Its file of ours (decompress/liblzma.cpp, say) defines each
// function the program calls from it, under the name and with the
// declaration of the library's own header, and forwards the call:
//
//     lzma_ret lzma_code(lzma_stream* stream, lzma_action action) noexcept {
//         return liblzma().call<lzma_code>(__func__, stream, action);
//     }
//
// so the code that calls the library reads as if it were linked.
class SharedLibrary {
public:
    // `functions` names every function the program calls from the library:
    // loading resolves them all, so a library too old for one of them is
    // refused where the run meets its format, not halfway through it.
    SharedLibrary(const char* soname, std::initializer_list<const char*> functions);

    // Opens the library and resolves its functions, once for the process
    // and safely from any thread; throws LibraryMissing when it cannot,
    // each time it is asked.  Called where a run meets the library's
    // format, before any of its functions.
    void load();

    // Calls the library's function `name`, which is `Shim`'s own, resolved
    // once.  A library that cannot be loaded here, where no caller can be
    // told (the functions of most of these libraries may not throw), ends
    // the process with the one line load() would have thrown.
    template <auto Shim, typename... Arguments>
    auto call(const char* name, Arguments... arguments) {
        static const auto function = reinterpret_cast<decltype(Shim)>(address(name));
        return function(arguments...);
    }

private:
    void* address(const char* name);

    const char* const soname;
    const std::vector<const char*> names;
    std::vector<void*> addresses;
    std::once_flag once;
    // Why the library could not be loaded; empty once it is.
    std::string failure;
};
