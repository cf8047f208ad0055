/*
 * Holds LP_NUM_THREADS at 0 while the object lives; a value that was already set is neither
 * changed nor removed.
 */
#include "platform/software_gl.h"

#include <cstdlib>

namespace vesko::platform {

namespace {
constexpr const char* kThreads = "LP_NUM_THREADS";
}  // namespace

OneThreadSoftwareGl::OneThreadSoftwareGl() : set_here_(std::getenv(kThreads) == nullptr) {
  if (set_here_) ::setenv(kThreads, "0", 1);
}

OneThreadSoftwareGl::~OneThreadSoftwareGl() {
  if (set_here_) ::unsetenv(kThreads);
}

}  // namespace vesko::platform
