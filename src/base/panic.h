// What happens when something escapes: the panic hook for the process, the guard around every
// thread's body, and the fatal stop.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vesko {

// Installs a std::terminate handler that logs "panic: {}" at error level (target vesko_lib) with
// the thread's name and what escaped, then calls the handler that was installed before it.
void install_panic_hook();

// The name the running thread was given (pthread_setname_np), or "" when it has none.
std::string current_thread_name();

// Logs "panic: thread '{name}' panicked: {message}" at error level and writes the same to
// standard error.
void report_panic(std::string_view thread_name, std::string_view message);

// The text of an exception for a report: what() for std::exception, otherwise a fixed sentence.
std::string describe_exception(std::exception_ptr e);

// Runs `fn` and reports anything it throws; the thread then ends normally, never the process.
template <class F>
void run_guarded(std::string_view thread_name, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    report_panic(thread_name, describe_exception(std::current_exception()));
  }
}

// Stops the process on an error it cannot go on from: reported like a panic, then exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace vesko
