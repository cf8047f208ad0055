// A shared library the program opens on its first use rather than at its start.
//
// Libraries the window application needs only for some of its work (the HTTP client, the
// sound server, the resampler, the tray, ZIP reading) each cost the loader a share of every
// start: they and what they bring along are mapped and their symbols bound before the first
// page can load. Their callers keep calling the library's own functions: one file per library
// defines them, hidden, in the program (VESKO_LAZY_FORWARD), each looking its real function
// up here on its first call. The definitions are hidden, so they stand in only for the
// program's own calls; the library, once loaded, calls its own functions directly.
#pragma once

#include <mutex>
#include <string>

namespace vesko {

class LazyLibrary {
 public:
  // `soname` is the name dlopen looks for (that of the version the program was built with);
  // `what` says in a sentence what it is ("the HTTP library").
  constexpr LazyLibrary(const char* soname, const char* what) : soname_(soname), what_(what) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The function `name`, the library opened on the first call; null (and logged once per
  // name by its caller's static) when the library or the function is missing.
  void* symbol(const char* name);
  // Why the library couldn't be opened ("the HTTP library couldn't be loaded (...)"); empty
  // when it was. Opens it if that wasn't tried yet.
  const std::string& failure();
  // The text an error-text function of the library gives when it can't be had: the failure,
  // or, when the library was opened, that it lacks the function.
  const char* failure_text();

 private:
  void open();

  const char* soname_;
  const char* what_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string failure_;
  std::string lacks_;
};

}  // namespace vesko

// Defines `name` as a forwarder to the function of that name in `library` (a LazyLibrary),
// returning `failed` when it can't be had. `params` and `args` are the parenthesised
// parameter and argument lists.
#define VESKO_LAZY_FORWARD(library, ret, name, params, args, failed)                     \
  ret name params {                                                                      \
    static const auto real = reinterpret_cast<decltype(&name)>((library).symbol(#name)); \
    if (!real) return failed;                                                            \
    return real args;                                                                    \
  }
