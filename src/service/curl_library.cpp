// The libcurl functions the program calls, loading libcurl on the first of them.
//
// libcurl brings its TLS, LDAP, SSH and RTMP libraries along; linked into the program they are
// loaded and bound at every start, before the first page, although the first transfer comes
// later. When libcurl can't be loaded, every call fails the way libcurl reports a failure, and
// the error texts say why.
#include <limits.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <string>

#include "base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <curl/curl.h>

namespace {

// Every function below resolves its symbol through this one object, so a handle made by one of
// them is always passed back to the same loaded library.
vesko::LazyLibrary curl_library("libcurl.so.4", "the HTTP library");

// A variadic function can't be handed a va_list, so the value has to be read here with its exact
// type and passed on again. Reading it as another type is undefined. After this call the caller's
// args may only be given to va_end, because va_arg has been used on it here.
template <class Code, class Handle, class Option>
Code set_one(Code (*real)(Handle, Option, ...), Handle handle, Option option, va_list args,
             bool long_value, bool function_value) {
  // Each option takes one value, of the type its number's range says.
  if (long_value) return real(handle, option, va_arg(args, long));
  // Function pointers are read apart from data pointers because C++ treats them as different kinds
  // of type. The callback's real signature doesn't matter here, as the pointer is only passed
  // through.
  if (function_value) return real(handle, option, va_arg(args, void (*)()));
  // What remains is a data pointer: strings, lists, user data and, for easy handles, the blob
  // options.
  return real(handle, option, va_arg(args, void*));
}

}  // namespace

// The functions that take an option and its value keep the headers' types for the option, an
// enumeration, which reaches them as an int: the va_start on it is what libcurl's own functions
// do.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

// In these forwards the last argument is the answer given when libcurl can't be loaded: an error
// code of the function's own family, nullptr for those that create or return something, and
// nothing for void ones. The hidden visibility around them keeps the definitions out of the
// program's exported symbols, so that another library looking for libcurl's functions doesn't bind
// to these.
VESKO_LAZY_FORWARD(curl_library, CURLcode, curl_global_init, (long flags), (flags),
                   CURLE_FAILED_INIT)
VESKO_LAZY_FORWARD(curl_library, void, curl_free, (void* p), (p), )

VESKO_LAZY_FORWARD(curl_library, CURL*, curl_easy_init, (void), (), nullptr)
VESKO_LAZY_FORWARD(curl_library, void, curl_easy_cleanup, (CURL * curl), (curl), )
VESKO_LAZY_FORWARD(curl_library, CURLcode, curl_easy_perform, (CURL * curl), (curl),
                   CURLE_FAILED_INIT)

CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  // Looked up once, on the first call, and kept for the life of the process. A null result is kept
  // as well, so this function doesn't try again after a failed lookup.
  static const auto real =
      reinterpret_cast<decltype(&curl_easy_setopt)>(curl_library.symbol("curl_easy_setopt"));
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  // The option's number tells its type. CURLOPT_TIMEOUT_MS (155) takes a long, CURLOPT_URL (10002)
  // a data pointer, CURLOPT_WRITEFUNCTION (20011) a function pointer and
  // CURLOPT_POSTFIELDSIZE_LARGE (30120) a curl_off_t. The last is handled here because set_one has
  // no case for it, and a long is narrower than curl_off_t on some platforms.
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    code = real(curl, option, va_arg(args, curl_off_t));
  } else {
    // Blob options lie above the curl_off_t range, so both flags are false for them and they
    // travel as data pointers.
    code = set_one(real, curl, option, args, option < CURLOPTTYPE_OBJECTPOINT,
                   option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T);
  }
  va_end(args);
  return code;
}

// The name stands in parentheses because curl.h may define a macro of the same name that takes a
// fixed number of arguments; the parentheses stop it from expanding in this definition.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  static const auto real =
      reinterpret_cast<decltype(&curl_easy_getinfo)>(curl_library.symbol("curl_easy_getinfo"));
  // Nothing is written to the caller's variable on this path, so callers must look at the code
  // before they use the value.
  if (!real) return CURLE_FAILED_INIT;
  // Every item is read into the place the one argument points to.
  va_list args;
  va_start(args, info);
  // One read serves every item, since long*, char** and the other destinations are all data
  // pointers and only libcurl writes through them.
  const CURLcode code = real(curl, info, va_arg(args, void*));
  va_end(args);
  return code;
}

// The code is ignored when libcurl is absent; the text then tells why loading failed, so a caller
// that prints it needs no case of its own.
VESKO_LAZY_FORWARD(curl_library, const char*, curl_easy_strerror, (CURLcode code), (code),
                   curl_library.failure_text())

VESKO_LAZY_FORWARD(curl_library, curl_mime*, curl_mime_init, (CURL * easy), (easy), nullptr)
VESKO_LAZY_FORWARD(curl_library, void, curl_mime_free, (curl_mime * mime), (mime), )
VESKO_LAZY_FORWARD(curl_library, curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime),
                   nullptr)
VESKO_LAZY_FORWARD(curl_library, CURLcode, curl_mime_name, (curl_mimepart * part, const char* name),
                   (part, name), CURLE_FAILED_INIT)
VESKO_LAZY_FORWARD(curl_library, CURLcode, curl_mime_filename,
                   (curl_mimepart * part, const char* filename), (part, filename),
                   CURLE_FAILED_INIT)
VESKO_LAZY_FORWARD(curl_library, CURLcode, curl_mime_type,
                   (curl_mimepart * part, const char* mimetype), (part, mimetype),
                   CURLE_FAILED_INIT)
VESKO_LAZY_FORWARD(curl_library, CURLcode, curl_mime_data,
                   (curl_mimepart * part, const char* data, size_t datasize),
                   (part, data, datasize), CURLE_FAILED_INIT)
VESKO_LAZY_FORWARD(curl_library, CURLcode, curl_mime_data_cb,
                   (curl_mimepart * part, curl_off_t datasize, curl_read_callback readfunc,
                    curl_seek_callback seekfunc, curl_free_callback freefunc, void* arg),
                   (part, datasize, readfunc, seekfunc, freefunc, arg), CURLE_FAILED_INIT)

VESKO_LAZY_FORWARD(curl_library, curl_slist*, curl_slist_append,
                   (curl_slist * list, const char* data), (list, data), nullptr)
VESKO_LAZY_FORWARD(curl_library, void, curl_slist_free_all, (curl_slist * list), (list), )

VESKO_LAZY_FORWARD(curl_library, CURLM*, curl_multi_init, (void), (), nullptr)
VESKO_LAZY_FORWARD(curl_library, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi),
                   CURLM_INTERNAL_ERROR)
VESKO_LAZY_FORWARD(curl_library, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy),
                   (multi, easy), CURLM_INTERNAL_ERROR)
VESKO_LAZY_FORWARD(curl_library, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy),
                   (multi, easy), CURLM_INTERNAL_ERROR)
VESKO_LAZY_FORWARD(curl_library, CURLMcode, curl_multi_perform, (CURLM * multi, int* running),
                   (multi, running), CURLM_INTERNAL_ERROR)
VESKO_LAZY_FORWARD(curl_library, CURLMcode, curl_multi_poll,
                   (CURLM * multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds,
                    int timeout_ms, int* ret),
                   (multi, extra_fds, extra_nfds, timeout_ms, ret), CURLM_INTERNAL_ERROR)
VESKO_LAZY_FORWARD(curl_library, CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi),
                   CURLM_INTERNAL_ERROR)
VESKO_LAZY_FORWARD(curl_library, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left),
                   (multi, left), nullptr)

VESKO_LAZY_FORWARD(curl_library, const char*, curl_multi_strerror, (CURLMcode code), (code),
                   curl_library.failure_text())

VESKO_LAZY_FORWARD(curl_library, CURLSH*, curl_share_init, (void), (), nullptr)
VESKO_LAZY_FORWARD(curl_library, CURLSHcode, curl_share_cleanup, (CURLSH * share), (share),
                   CURLSHE_NOT_BUILT_IN)

CURLSHcode(curl_share_setopt)(CURLSH* share, CURLSHoption option, ...) {
  static const auto real =
      reinterpret_cast<decltype(&curl_share_setopt)>(curl_library.symbol("curl_share_setopt"));
  if (!real) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  // Share options are numbered without type ranges, so those that don't take a data pointer are
  // named one by one. CURLSHOPT_USERDATA matches neither test and goes on as void*. An option of
  // another type would need its own test here.
  const CURLSHcode code =
      set_one(real, share, option, args, option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE,
              option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC);
  va_end(args);
  return code;
}

// With libcurl absent the URL calls below fail in a chain that callers can follow by code alone:
// curl_url gives null, curl_url_set then answers CURLUE_OUT_OF_MEMORY, and curl_url_strerror gives
// the reason for the failed load.
VESKO_LAZY_FORWARD(curl_library, const char*, curl_share_strerror, (CURLSHcode code), (code),
                   curl_library.failure_text())

VESKO_LAZY_FORWARD(curl_library, CURLU*, curl_url, (void), (), nullptr)
VESKO_LAZY_FORWARD(curl_library, void, curl_url_cleanup, (CURLU * handle), (handle), )
VESKO_LAZY_FORWARD(curl_library, CURLUcode, curl_url_get,
                   (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
                   (handle, what, part, flags), CURLUE_OUT_OF_MEMORY)
VESKO_LAZY_FORWARD(curl_library, CURLUcode, curl_url_set,
                   (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),
                   (handle, what, part, flags), CURLUE_OUT_OF_MEMORY)

VESKO_LAZY_FORWARD(curl_library, const char*, curl_url_strerror, (CURLUcode code), (code),
                   curl_library.failure_text())

}  // extern "C"

#pragma GCC visibility pop
