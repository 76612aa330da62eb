// libarchive, loaded the first time a run meets a container of files.
#pragma once

#include "decompress/sharedlibrary.h"

// Not linked: with libxml2, libacl and nettle, which it brings, it was
// most of what a run on a small plain text spent on loading libraries.
// archive/libarchive.cpp forwards each function the program calls, and
// lists them.
SharedLibrary& libarchive();
