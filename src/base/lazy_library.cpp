/*
 * Opens a shared library once, on first need; symbol lookups and error texts all go through open()
 * and share its outcome.
 */
#include "base/lazy_library.h"

#include <dlfcn.h>

#include "base/log.h"

namespace vesko {

namespace {
constexpr std::string_view kTarget = "vesko_lib";
}

// Threads arriving during the first attempt wait for it, and a failed dlopen isn't retried.
void LazyLibrary::open() {
  std::call_once(once_, [this] {
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    lacks_ = std::string(what_) + " lacks a function the program needs";
    if (handle_) return;
    const char* why = dlerror();
    failure_ = std::string(what_) + " couldn't be loaded (" + (why ? why : soname_) + ")";
    log::warn(kTarget, "{}", failure_);
  });
}

void* LazyLibrary::symbol(const char* name) {
  open();
  if (!handle_) return nullptr;
  void* f = dlsym(handle_, name);
  if (!f) log::warn(kTarget, "{} ({}) lacks {}", what_, soname_, name);
  return f;
}

const std::string& LazyLibrary::failure() {
  open();
  return failure_;
}

// Both strings are written only inside open()'s once-guarded block, so the returned pointer stays
// valid while this object lives.
const char* LazyLibrary::failure_text() {
  open();
  return handle_ ? lacks_.c_str() : failure_.c_str();
}

}  // namespace vesko
