// The ZIP reader's functions, loading libzip for the first document import rather than at
// every start. When it can't be loaded, every call fails the way libzip reports a failure, and
// zip_error_strerror says why.
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <zip.h>

namespace {
// Defines the libzip functions used here under their own names, so code written against <zip.h>
// calls these forwards and needs no link to the library itself. They all go through the one
// zip_library object. Hidden visibility keeps the names inside this binary, where they can't stand
// in for the real libzip in other loaded libraries.
vesko::LazyLibrary zip_library("libzip.so.4", "the ZIP library");
}

extern "C" {

// The last argument is the result when loading fails: null for pointers, ZIP_ER_INTERNAL for the
// error code, -1 for the other integers and nothing for void. A forward added here needs the exact
// signature from <zip.h> and a value its callers already treat as failure.
VESKO_LAZY_FORWARD(zip_library, void, zip_error_init, (zip_error_t * a0), (a0), )
VESKO_LAZY_FORWARD(zip_library, void, zip_error_fini, (zip_error_t * a0), (a0), )
VESKO_LAZY_FORWARD(zip_library, int, zip_error_code_zip, (const zip_error_t* a0), (a0),
                   ZIP_ER_INTERNAL)
VESKO_LAZY_FORWARD(zip_library, zip_source_t*, zip_source_buffer_create,
                   (const void* a0, zip_uint64_t a1, int a2, zip_error_t* a3), (a0, a1, a2, a3),
                   nullptr)
VESKO_LAZY_FORWARD(zip_library, void, zip_source_free, (zip_source_t * a0), (a0), )
VESKO_LAZY_FORWARD(zip_library, zip_t*, zip_open_from_source,
                   (zip_source_t * a0, int a1, zip_error_t* a2), (a0, a1, a2), nullptr)
VESKO_LAZY_FORWARD(zip_library, void, zip_discard, (zip_t * a0), (a0), )
VESKO_LAZY_FORWARD(zip_library, zip_error_t*, zip_get_error, (zip_t * a0), (a0), nullptr)
VESKO_LAZY_FORWARD(zip_library, zip_int64_t, zip_name_locate,
                   (zip_t * a0, const char* a1, zip_flags_t a2), (a0, a1, a2), -1)
VESKO_LAZY_FORWARD(zip_library, zip_file_t*, zip_fopen_index,
                   (zip_t * a0, zip_uint64_t a1, zip_flags_t a2), (a0, a1, a2), nullptr)
VESKO_LAZY_FORWARD(zip_library, zip_int64_t, zip_fread,
                   (zip_file_t * a0, void* a1, zip_uint64_t a2), (a0, a1, a2), -1)
VESKO_LAZY_FORWARD(zip_library, int, zip_fclose, (zip_file_t * a0), (a0), -1)
VESKO_LAZY_FORWARD(zip_library, zip_error_t*, zip_file_get_error, (zip_file_t * a0), (a0), nullptr)

VESKO_LAZY_FORWARD(zip_library, const char*, zip_error_strerror, (zip_error_t * error), (error),
                   zip_library.failure_text())

}  // extern "C"

#pragma GCC visibility pop
