/*
 * Turns escaped exceptions and fatal errors into one log line naming the thread. report_panic,
 * which fatal uses, also writes to standard error, while the terminate hook logs, flushes and
 * hands on to the earlier handler.
 */
#include "base/panic.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/log.h"

namespace vesko {

namespace {

std::atomic<std::terminate_handler> g_previous{nullptr};

std::string describe(std::string_view thread_name, std::string_view message) {
  if (thread_name.empty()) return fmt::format("thread panicked: {}", message);
  return fmt::format("thread '{}' panicked: {}", thread_name, message);
}

void write_stderr(const std::string& line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    // A failed write is given up silently, as there is nowhere left to report it.
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void on_terminate() {
  // This text stands when terminate runs without an exception, for example when a joinable
  // std::thread is destroyed.
  std::string message = "terminate was called without an active exception";
  if (auto e = std::current_exception()) message = describe_exception(e);
  log::error("vesko_lib", "panic: {}", describe(current_thread_name(), message));
  log::flush();
  if (auto previous = g_previous.load()) previous();
  // Reached when there is no earlier handler or it returns; a terminate handler must not return.
  std::abort();
}

}  // namespace

std::string current_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "";
  return name;
}

std::string describe_exception(std::exception_ptr e) {
  if (!e) return "no exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void report_panic(std::string_view thread_name, std::string_view message) {
  std::string text = describe(thread_name, message);
  log::error("vesko_lib", "panic: {}", text);
  write_stderr(text + "\n");
}

void install_panic_hook() {
  std::terminate_handler previous = std::set_terminate(on_terminate);
  // A second install must not make the hook call itself.
  if (previous != on_terminate) g_previous.store(previous);
}

void fatal(std::string_view message) {
  report_panic(current_thread_name(), message);
  log::flush();
  // _Exit runs no static destructors or atexit handlers, so the log is flushed before it.
  std::_Exit(101);
}

}  // namespace vesko
