// The PulseAudio client functions the program calls, loading the client library on the first.
//
// The client library brings libsndfile and its codecs along; linked into the program they are
// loaded and bound at every start, before the first page, although the sound server is first
// needed for a recording or a tone. When the library can't be loaded, every call fails the way
// PulseAudio reports a failure (no object, a negative code, a failed state), and pa_strerror
// says why.
#include <inttypes.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

namespace {
// The forwards below all go through this one object, so they share a single library handle and a
// single failure text. The text passed beside the file name describes the library in words. The
// anonymous namespace keeps the object private to this translation unit. The name carries the
// major version, which is the runtime library's own name, so the unversioned link that development
// packages install isn't needed.
vesko::LazyLibrary pulse_library("libpulse.so.0", "the sound server's client library");
}

extern "C" {

// The arguments are the library, return type, function name, parameters, the same parameters as
// passed on, and the result when loading failed; void functions leave that last one empty. The
// result has to suit the caller's checks: PA_OPERATION_CANCELLED ends a loop that waits while an
// operation is running, pa_context_errno gives a positive code because pa_strerror takes one, and
// pa_stream_readable_size gives (size_t)-1, its error value, since 0 would mean nothing to read.
// Hidden visibility keeps these definitions out of the dynamic symbol table, so the real library's
// calls to its own functions can't bind to them.
VESKO_LAZY_FORWARD(pulse_library, pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), (),
                   nullptr)
VESKO_LAZY_FORWARD(pulse_library, void, pa_threaded_mainloop_free, (pa_threaded_mainloop * a0),
                   (a0), )
VESKO_LAZY_FORWARD(pulse_library, int, pa_threaded_mainloop_start, (pa_threaded_mainloop * a0),
                   (a0), -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, pa_mainloop_api*, pa_threaded_mainloop_get_api,
                   (pa_threaded_mainloop * a0), (a0), nullptr)
VESKO_LAZY_FORWARD(pulse_library, void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * a0),
                   (a0), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * a0),
                   (a0), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_threaded_mainloop_wait, (pa_threaded_mainloop * a0),
                   (a0), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_threaded_mainloop_signal,
                   (pa_threaded_mainloop * a0, int a1), (a0, a1), )
VESKO_LAZY_FORWARD(pulse_library, pa_proplist*, pa_proplist_new, (void), (), nullptr)
VESKO_LAZY_FORWARD(pulse_library, void, pa_proplist_free, (pa_proplist * a0), (a0), )
VESKO_LAZY_FORWARD(pulse_library, int, pa_proplist_sets,
                   (pa_proplist * a0, const char* a1, const char* a2), (a0, a1, a2),
                   -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, pa_context*, pa_context_new_with_proplist,
                   (pa_mainloop_api * a0, const char* a1, const pa_proplist* a2), (a0, a1, a2),
                   nullptr)
VESKO_LAZY_FORWARD(pulse_library, int, pa_context_connect,
                   (pa_context * a0, const char* a1, pa_context_flags_t a2, const pa_spawn_api* a3),
                   (a0, a1, a2, a3), -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, void, pa_context_disconnect, (pa_context * a0), (a0), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_context_unref, (pa_context * a0), (a0), )
VESKO_LAZY_FORWARD(pulse_library, pa_context_state_t, pa_context_get_state, (const pa_context* a0),
                   (a0), PA_CONTEXT_FAILED)
VESKO_LAZY_FORWARD(pulse_library, int, pa_context_errno, (const pa_context* a0), (a0),
                   PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, void, pa_context_set_state_callback,
                   (pa_context * a0, pa_context_notify_cb_t a1, void* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_context_set_subscribe_callback,
                   (pa_context * a0, pa_context_subscribe_cb_t a1, void* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(pulse_library, pa_operation*, pa_context_subscribe,
                   (pa_context * a0, pa_subscription_mask_t a1, pa_context_success_cb_t a2,
                    void* a3),
                   (a0, a1, a2, a3), nullptr)
VESKO_LAZY_FORWARD(pulse_library, pa_operation*, pa_context_get_server_info,
                   (pa_context * a0, pa_server_info_cb_t a1, void* a2), (a0, a1, a2), nullptr)
VESKO_LAZY_FORWARD(pulse_library, pa_operation*, pa_context_get_sink_info_by_name,
                   (pa_context * a0, const char* a1, pa_sink_info_cb_t a2, void* a3),
                   (a0, a1, a2, a3), nullptr)
VESKO_LAZY_FORWARD(pulse_library, pa_operation*, pa_context_get_source_info_by_name,
                   (pa_context * a0, const char* a1, pa_source_info_cb_t a2, void* a3),
                   (a0, a1, a2, a3), nullptr)
VESKO_LAZY_FORWARD(pulse_library, pa_operation_state_t, pa_operation_get_state,
                   (const pa_operation* a0), (a0), PA_OPERATION_CANCELLED)
VESKO_LAZY_FORWARD(pulse_library, void, pa_operation_cancel, (pa_operation * a0), (a0), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_operation_unref, (pa_operation * a0), (a0), )
VESKO_LAZY_FORWARD(pulse_library, int, pa_sample_spec_valid, (const pa_sample_spec* a0), (a0), 0)
VESKO_LAZY_FORWARD(pulse_library, size_t, pa_bytes_per_second, (const pa_sample_spec* a0), (a0), 0)
VESKO_LAZY_FORWARD(pulse_library, const char*, pa_sample_format_to_string, (pa_sample_format_t a0),
                   (a0), "invalid")
VESKO_LAZY_FORWARD(pulse_library, pa_stream*, pa_stream_new,
                   (pa_context * a0, const char* a1, const pa_sample_spec* a2,
                    const pa_channel_map* a3),
                   (a0, a1, a2, a3), nullptr)
VESKO_LAZY_FORWARD(pulse_library, void, pa_stream_unref, (pa_stream * a0), (a0), )
VESKO_LAZY_FORWARD(pulse_library, pa_stream_state_t, pa_stream_get_state, (const pa_stream* a0),
                   (a0), PA_STREAM_FAILED)
VESKO_LAZY_FORWARD(pulse_library, int, pa_stream_connect_record,
                   (pa_stream * a0, const char* a1, const pa_buffer_attr* a2, pa_stream_flags_t a3),
                   (a0, a1, a2, a3), -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, int, pa_stream_connect_playback,
                   (pa_stream * a0, const char* a1, const pa_buffer_attr* a2, pa_stream_flags_t a3,
                    const pa_cvolume* a4, pa_stream* a5),
                   (a0, a1, a2, a3, a4, a5), -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, int, pa_stream_disconnect, (pa_stream * a0), (a0),
                   -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, void, pa_stream_set_state_callback,
                   (pa_stream * a0, pa_stream_notify_cb_t a1, void* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_stream_set_read_callback,
                   (pa_stream * a0, pa_stream_request_cb_t a1, void* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_stream_set_write_callback,
                   (pa_stream * a0, pa_stream_request_cb_t a1, void* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_stream_set_overflow_callback,
                   (pa_stream * a0, pa_stream_notify_cb_t a1, void* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(pulse_library, void, pa_stream_set_underflow_callback,
                   (pa_stream * a0, pa_stream_notify_cb_t a1, void* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(pulse_library, int, pa_stream_peek,
                   (pa_stream * a0, const void** a1, size_t* a2), (a0, a1, a2),
                   -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, int, pa_stream_drop, (pa_stream * a0), (a0), -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, size_t, pa_stream_readable_size, (const pa_stream* a0), (a0),
                   static_cast<size_t>(-1))
VESKO_LAZY_FORWARD(pulse_library, int, pa_stream_begin_write,
                   (pa_stream * a0, void** a1, size_t* a2), (a0, a1, a2), -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, int, pa_stream_write,
                   (pa_stream * a0, const void* a1, size_t a2, pa_free_cb_t a3, int64_t a4,
                    pa_seek_mode_t a5),
                   (a0, a1, a2, a3, a4, a5), -PA_ERR_NOTSUPPORTED)
VESKO_LAZY_FORWARD(pulse_library, pa_operation*, pa_stream_cork,
                   (pa_stream * a0, int a1, pa_stream_success_cb_t a2, void* a3), (a0, a1, a2, a3),
                   nullptr)
VESKO_LAZY_FORWARD(pulse_library, pa_operation*, pa_stream_drain,
                   (pa_stream * a0, pa_stream_success_cb_t a1, void* a2), (a0, a1, a2), nullptr)

VESKO_LAZY_FORWARD(pulse_library, const char*, pa_strerror, (int error), (error),
                   pulse_library.failure_text())

}  // extern "C"

#pragma GCC visibility pop
