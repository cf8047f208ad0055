// Marks where a closure crosses to the event-loop thread through GLib (an idle source,
// g_main_context_invoke). GLib orders everything written before the hand-over before the
// closure runs, but it does so with its own futex locks, which the thread sanitizer can't see
// in a GLib built without it: these say so on our side of the hand-over, and are nothing in
// any other build. Call handed_over(p) on the sending thread just before giving p to GLib, and
// taken_over(p) first thing in the callback that receives p.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESKO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESKO_THREAD_SANITIZER 1
#endif

#ifdef VESKO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace vesko {

inline void handed_over([[maybe_unused]] void* p) {
#ifdef VESKO_THREAD_SANITIZER
  __tsan_release(p);
#endif
}

inline void taken_over([[maybe_unused]] void* p) {
#ifdef VESKO_THREAD_SANITIZER
  __tsan_acquire(p);
#endif
}

}  // namespace vesko
