// libarchive's functions that the program calls, forwarded to the library loaded at first use.
#include "archive/libarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdarg>
#include <cstdio>

#include "sonames.h"

SharedLibrary& libarchive() {
    static SharedLibrary library(libarchiveSoname, {"archive_entry_dev",
                                                    "archive_entry_filetype",
                                                    "archive_entry_ino64",
                                                    "archive_entry_is_encrypted",
                                                    "archive_entry_nlink",
                                                    "archive_entry_pathname",
                                                    "archive_entry_size",
                                                    "archive_entry_size_is_set",
                                                    "archive_entry_sparse_count",
                                                    "archive_errno",
                                                    "archive_error_string",
                                                    "archive_filter_bytes",
                                                    "archive_format",
                                                    "archive_read_data",
                                                    "archive_read_data_skip",
                                                    "archive_read_free",
                                                    "archive_read_new",
                                                    "archive_read_next_header",
                                                    "archive_read_open1",
                                                    "archive_read_set_callback_data",
                                                    "archive_read_set_read_callback",
                                                    "archive_read_set_seek_callback",
                                                    "archive_read_set_skip_callback",
                                                    "archive_read_support_format_7zip",
                                                    "archive_read_support_format_cpio",
                                                    "archive_read_support_format_tar",
                                                    "archive_read_support_format_zip_seekable",
                                                    "archive_read_support_format_zip_streamable",
                                                    "archive_set_error"});
    return library;
}

mode_t archive_entry_filetype(archive_entry* entry) {
    return libarchive().call<archive_entry_filetype>(__func__, entry);
}

int archive_entry_is_encrypted(archive_entry* entry) {
    return libarchive().call<archive_entry_is_encrypted>(__func__, entry);
}

la_int64_t archive_entry_size(archive_entry* entry) {
    return libarchive().call<archive_entry_size>(__func__, entry);
}

int archive_entry_size_is_set(archive_entry* entry) {
    return libarchive().call<archive_entry_size_is_set>(__func__, entry);
}

int archive_entry_sparse_count(archive_entry* entry) {
    return libarchive().call<archive_entry_sparse_count>(__func__, entry);
}

const char* archive_error_string(archive* reader) {
    return libarchive().call<archive_error_string>(__func__, reader);
}

la_int64_t archive_filter_bytes(archive* reader, int filter) {
    return libarchive().call<archive_filter_bytes>(__func__, reader, filter);
}

int archive_format(archive* reader) { return libarchive().call<archive_format>(__func__, reader); }

la_ssize_t archive_read_data(archive* reader, void* buffer, size_t size) {
    return libarchive().call<archive_read_data>(__func__, reader, buffer, size);
}

int archive_read_data_skip(archive* reader) {
    return libarchive().call<archive_read_data_skip>(__func__, reader);
}

int archive_read_free(archive* reader) {
    return libarchive().call<archive_read_free>(__func__, reader);
}

archive* archive_read_new() { return libarchive().call<archive_read_new>(__func__); }

int archive_read_next_header(archive* reader, archive_entry** entry) {
    return libarchive().call<archive_read_next_header>(__func__, reader, entry);
}

int archive_read_open1(archive* reader) {
    return libarchive().call<archive_read_open1>(__func__, reader);
}

int archive_read_set_callback_data(archive* reader, void* data) {
    return libarchive().call<archive_read_set_callback_data>(__func__, reader, data);
}

int archive_read_set_read_callback(archive* reader, archive_read_callback* callback) {
    return libarchive().call<archive_read_set_read_callback>(__func__, reader, callback);
}

int archive_read_set_seek_callback(archive* reader, archive_seek_callback* callback) {
    return libarchive().call<archive_read_set_seek_callback>(__func__, reader, callback);
}

int archive_read_set_skip_callback(archive* reader, archive_skip_callback* callback) {
    return libarchive().call<archive_read_set_skip_callback>(__func__, reader, callback);
}

int archive_read_support_format_7zip(archive* reader) {
    return libarchive().call<archive_read_support_format_7zip>(__func__, reader);
}

int archive_read_support_format_cpio(archive* reader) {
    return libarchive().call<archive_read_support_format_cpio>(__func__, reader);
}

int archive_read_support_format_tar(archive* reader) {
    return libarchive().call<archive_read_support_format_tar>(__func__, reader);
}

int archive_read_support_format_zip_seekable(archive* reader) {
    return libarchive().call<archive_read_support_format_zip_seekable>(__func__, reader);
}

int archive_read_support_format_zip_streamable(archive* reader) {
    return libarchive().call<archive_read_support_format_zip_streamable>(__func__, reader);
}

// Variadic, as printf is: the message is formatted here and handed on
// whole, which is all libarchive does with it.
void archive_set_error(archive* reader, int error, const char* format, ...) {
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    libarchive().call<archive_set_error>(__func__, reader, error, "%s",
                                         static_cast<const char*>(message));
}

dev_t archive_entry_dev(archive_entry* entry) {
    return libarchive().call<archive_entry_dev>(__func__, entry);
}

la_int64_t archive_entry_ino64(archive_entry* entry) {
    return libarchive().call<archive_entry_ino64>(__func__, entry);
}

unsigned int archive_entry_nlink(archive_entry* entry) {
    return libarchive().call<archive_entry_nlink>(__func__, entry);
}

const char* archive_entry_pathname(archive_entry* entry) {
    return libarchive().call<archive_entry_pathname>(__func__, entry);
}

int archive_errno(archive* reader) { return libarchive().call<archive_errno>(__func__, reader); }
