// The resampler's functions, loading libsoxr (and the OpenMP runtime it brings) on the first
// conversion rather than at every start. When it can't be loaded, every call fails with the
// reason as its error text.
#include <cstddef>
#include <string>

#include "base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <soxr.h>

namespace {
// The one loader behind all the functions below, so they resolve against the same library and
// share its failure text.
vesko::LazyLibrary soxr_library("libsoxr.so.0", "the resampler");
}

extern "C" {

// The last argument is the result when the library can't be loaded: a zeroed struct for the specs,
// nothing for soxr_delete, the failure text where an error is returned. The spec functions can't
// report a failure, so new_resampler first learns of it from soxr_create, and resample_clip from
// soxr_oneshot.
VESKO_LAZY_FORWARD(soxr_library, soxr_io_spec_t, soxr_io_spec,
                   (soxr_datatype_t a0, soxr_datatype_t a1), (a0, a1), {})
VESKO_LAZY_FORWARD(soxr_library, soxr_quality_spec_t, soxr_quality_spec,
                   (long unsigned int a0, long unsigned int a1), (a0, a1), {})
VESKO_LAZY_FORWARD(soxr_library, soxr_runtime_spec_t, soxr_runtime_spec, (unsigned int a0), (a0),
                   {})
VESKO_LAZY_FORWARD(soxr_library, void, soxr_delete, (soxr_t a0), (a0), )
VESKO_LAZY_FORWARD(soxr_library, soxr_error_t, soxr_clear, (soxr_t a0), (a0),
                   soxr_library.failure_text())
VESKO_LAZY_FORWARD(soxr_library, soxr_error_t, soxr_process,
                   (soxr_t a0, soxr_in_t a1, size_t a2, size_t* a3, soxr_out_t a4, size_t a5,
                    size_t* a6),
                   (a0, a1, a2, a3, a4, a5, a6), soxr_library.failure_text())
VESKO_LAZY_FORWARD(soxr_library, soxr_error_t, soxr_oneshot,
                   (double a0, double a1, unsigned int a2, soxr_in_t a3, size_t a4, size_t* a5,
                    soxr_out_t a6, size_t a7, size_t* a8, const soxr_io_spec_t* a9,
                    const soxr_quality_spec_t* a10, const soxr_runtime_spec_t* a11),
                   (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11), soxr_library.failure_text())

soxr_t(soxr_create)(double input_rate, double output_rate, unsigned num_channels,
                    soxr_error_t* error, const soxr_io_spec_t* io, const soxr_quality_spec_t* q,
                    const soxr_runtime_spec_t* runtime) {
  // Looked up once, on the first call; the static's initialisation is thread-safe, and a null
  // result is kept as well, so later calls here don't look again.
  static const auto real =
      reinterpret_cast<decltype(&soxr_create)>(soxr_library.symbol("soxr_create"));
  if (real) return real(input_rate, output_rate, num_channels, error, io, q, runtime);
  // The return value is a handle, so the reason travels through the out parameter, which may be
  // null. new_resampler turns this text into its own error.
  if (error) *error = soxr_library.failure_text();
  return nullptr;
}

}  // extern "C"

#pragma GCC visibility pop
