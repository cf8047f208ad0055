// The log outputs and the target filter. Filtering is done here rather than by spdlog's levels
// so that a target's level is worked out once, when its logger is first needed.
#include "base/log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vesko::log {

namespace {

// Compares against ASCII ranges directly, so the answer does not depend on the locale. The
// separators ',' and '=' are not in the set, so a target name cannot contain one.
bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}

// Strips spaces and tabs only; a newline stays and later makes a target or level invalid. The
// result points into the caller's text.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Matches the whole word and does no trimming, so callers trim first. "WARN" gives Warn; "warning"
// gives nullopt, and parse_filter then takes a bare "warning" as a target name.
std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_target_char(c)) return false;
  }
  return true;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

// Not an exact inverse of to_spdlog: critical has no level of its own here and is folded into
// Error.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical:
      return Level::Error;
    default:
      return Level::Off;
  }
}

// The level as five columns, right-aligned, so messages line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (from_spdlog(msg.level)) {
      case Level::Trace:
        name = "TRACE";
        break;
      case Level::Debug:
        name = "DEBUG";
        break;
      case Level::Info:
        name = " INFO";
        break;
      case Level::Warn:
        name = " WARN";
        break;
      case Level::Error:
        name = "ERROR";
        break;
      case Level::Off:
        name = "  OFF";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// time, level, target, message; the colour range covers the level.
std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be registered before set_pattern, which compiles the pattern and looks up '*' at
  // that moment.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %^%*%$ %n: %v");
  return formatter;
}

// Appends each line with one write(2) on a descriptor opened with O_APPEND, so lines from
// several threads (and the other process's tools server, if it ever logs there) never interleave.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FdSink(UniqueFd fd) : fd_(std::move(fd)) {}

 protected:
  // base_sink calls this with its mutex held, so a line that needs a second write stays whole
  // among this sink's threads. If write takes 50 of 120 bytes, data moves on by 50 and the loop
  // sends the other 70.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_.get(), data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk must not stop the program; the line is lost
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // Nothing to do: no line is kept in a buffer here once sink_it_ returns.
  void flush_() override {}

 private:
  UniqueFd fd_;
};

// Shares ownership of the store with the Capture, so a thread still logging through this sink when
// the Capture is destroyed writes to a live store.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<Capture::Store> store) : store_(std::move(store)) {}

 protected:
  // Defined further down, because Capture::Store is still an incomplete type here.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::shared_ptr<Capture::Store> store_;
};

// One installed configuration. The filter and sinks are filled in before install_locked publishes
// the object and do not change afterwards, so they are read without a lock; mu guards only the
// targets map. Entries are never removed, so the map grows with the number of distinct target
// names.
struct State {
  Filter filter;
  std::vector<spdlog::sink_ptr> sinks;

  struct Entry {
    Level level;
    std::shared_ptr<spdlog::logger> logger;  // made on the first event that passes
  };
  mutable std::shared_mutex mu;
  mutable std::unordered_map<std::string, Entry> targets;

  // Looks up under the shared lock first and takes the exclusive one only for a new target. Two
  // threads may both work out the level; they get the same answer from the same filter, and
  // try_emplace keeps whichever entry came first.
  Level level_of(std::string_view target) const {
    {
      std::shared_lock lock(mu);
      auto it = targets.find(std::string(target));
      if (it != targets.end()) return it->second.level;
    }
    Level level = level_for(filter, target);
    std::unique_lock lock(mu);
    targets.try_emplace(std::string(target), Entry{level, nullptr});
    return level;
  }

  // An entry made by level_of has no logger yet, so finding the entry is not enough. The logger is
  // built outside the lock; if two threads build one for the same target, the first stored is kept
  // and both callers get that one.
  std::shared_ptr<spdlog::logger> logger_for(std::string_view target) const {
    std::string key(target);
    {
      std::shared_lock lock(mu);
      auto it = targets.find(key);
      if (it != targets.end() && it->second.logger) return it->second.logger;
    }
    auto logger = std::make_shared<spdlog::logger>(key, sinks.begin(), sinks.end());
    // A new spdlog logger starts at info and would drop trace and debug events that the filter has
    // already let through.
    logger->set_level(spdlog::level::trace);
    std::unique_lock lock(mu);
    auto [it, inserted] = targets.try_emplace(key, Entry{level_for(filter, target), nullptr});
    if (!it->second.logger) it->second.logger = std::move(logger);
    return it->second.logger;
  }
};

// Guards which State is installed, not its contents.
std::shared_mutex g_mu;
std::shared_ptr<State> g_state;  // guarded by g_mu
bool g_initialized = false;      // guarded by g_mu
// The most verbose level any directive of the installed filter enables; Off before init.
std::atomic<int> g_threshold{static_cast<int>(Level::Off)};

// Returns a copy of the pointer, so the caller's State stays alive even if another thread installs
// a different one meanwhile.
std::shared_ptr<State> current() {
  std::shared_lock lock(g_mu);
  return g_state;
}

// Callers hold g_mu exclusively.
void install_locked(std::shared_ptr<State> state) {
  // Starts at the highest value, Off (5), and takes the minimum. With
  // "vesko_lib=info,vesko_lib::notes=debug" it goes 5, 2, 1, so only trace is turned away by the
  // threshold alone. A null state leaves it at 5, which turns everything away.
  int threshold = static_cast<int>(Level::Off);
  if (state) {
    for (const auto& d : state->filter.directives) {
      threshold = std::min(threshold, static_cast<int>(d.level));
    }
  }
  g_state = std::move(state);
  // Relaxed order is enough because the number publishes no other data; readers get the state
  // itself through g_mu.
  g_threshold.store(threshold, std::memory_order_relaxed);
}

}  // namespace

// Has its own mutex because tests read the records while other threads may still be logging.
struct Capture::Store {
  mutable std::mutex mu;
  std::vector<Record> records;
};

// The message only refers to its name and text during this call, so both are copied into strings.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::lock_guard lock(store_->mu);
  store_->records.push_back(Capture::Record{
      from_spdlog(msg.level), std::string(msg.logger_name.data(), msg.logger_name.size()),
      std::string(msg.payload.data(), msg.payload.size())});
}

// Example: "warn, ,vesko_lib::notes" gives an empty target at Warn and "vesko_lib::notes" at
// Trace; the blank part is skipped. One malformed part rejects the whole text, so no filter is
// ever half applied.
std::optional<Filter> parse_filter(std::string_view text) {
  Filter filter;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view part = trim_ascii(text.substr(0, comma));
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        // Level names are tried first, so a bare "info" is a level for every target, not a target
        // called "info".
        if (auto level = parse_level(part)) {
          filter.directives.push_back({"", *level});
        } else if (valid_target(part)) {
          filter.directives.push_back({std::string(part), Level::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim_ascii(part.substr(0, eq));
        auto level = parse_level(trim_ascii(part.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        filter.directives.push_back({std::string(target), *level});
      }
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, and the last part would be parsed again
    // without end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (filter.directives.empty()) return std::nullopt;
  return filter;
}

// The first substr is clamped, so a target shorter than the directive compares unequal. That also
// keeps the second substr in range. For "vesko_libx" the rest is "x", which is neither empty nor a
// "::" child.
bool target_matches(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (target.substr(0, directive_target.size()) != directive_target) return false;
  std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.substr(0, 2) == "::";
}

// With "warn,vesko_lib=info,vesko_lib::notes=debug", the target "vesko_lib::notes::db" matches
// lengths 0, 9 and 16 and ends at Debug, while "other" matches only the bare level and gets Warn.
Level level_for(const Filter& filter, std::string_view target) {
  Level level = Level::Off;
  std::size_t best = 0;
  bool found = false;
  for (const auto& d : filter.directives) {
    if (!target_matches(d.target, target)) continue;
    if (!found || d.target.size() >= best) {
      level = d.level;
      best = d.target.size();
      found = true;
    }
  }
  return level;
}

Filter filter_from_env() {
  if (const char* value = std::getenv(kFilterVariable)) {
    if (auto filter = parse_filter(value)) return *std::move(filter);
  }
  // Dereferenced without a check, so kDefaultFilter must stay a text that parse_filter accepts.
  return *parse_filter(kDefaultFilter);
}

LogOptions options_from_env() {
  LogOptions options;
  options.filter = filter_from_env();
  const char* no_color = std::getenv("NO_COLOR");
  options.color = no_color == nullptr || *no_color == '\0';
  return options;
}

Status init(LogOptions options) {
  auto state = std::make_shared<State>();
  state->filter = std::move(options.filter);
  if (options.console) {
    // The colour mode is forced either way, so spdlog does not test for a terminal and codes also
    // reach a pipe or file.
    auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
        options.color ? spdlog::color_mode::always : spdlog::color_mode::never);
    console->set_formatter(make_formatter());
    state->sinks.push_back(std::move(console));
  }
  if (options.file) {
    auto file = std::make_shared<FdSink>(std::move(options.file));
    file->set_formatter(make_formatter());
    state->sinks.push_back(std::move(file));
  }
  std::unique_lock lock(g_mu);
  // A separate flag is needed because a Capture also sets g_state, so a non-null state does not
  // mean init has run.
  if (g_initialized) return err("failed to set global default subscriber");
  g_initialized = true;
  install_locked(std::move(state));
  return {};
}

bool enabled(std::string_view target, Level level) {
  // Off is the highest value and would pass every comparison below.
  if (level == Level::Off) return false;
  if (static_cast<int>(level) < g_threshold.load(std::memory_order_relaxed)) return false;
  auto state = current();
  return state && level >= state->level_of(target);
}

// Checks the level again, since it can be called without enabled() and the outputs may have been
// swapped in between.
void write(std::string_view target, Level level, std::string_view message) {
  if (level == Level::Off) return;
  auto state = current();
  if (!state || level < state->level_of(target)) return;
  // The string_view overload logs the text as it stands, so braces in a message are not read as
  // format fields.
  state->logger_for(target)->log(spdlog::source_loc{}, to_spdlog(level),
                                 spdlog::string_view_t(message.data(), message.size()));
}

void flush() {
  auto state = current();
  if (!state) return;
  // Every logger shares these sinks, so flushing them directly covers all targets.
  for (const auto& sink : state->sinks) sink->flush();
}

// A filter that does not parse falls back to recording everything.
Capture::Capture(std::string_view filter) : store_(std::make_shared<Store>()) {
  auto state = std::make_shared<State>();
  auto parsed = parse_filter(filter);
  state->filter = parsed ? *std::move(parsed) : *parse_filter("trace");
  state->sinks.push_back(std::make_shared<CaptureSink>(store_));
  std::unique_lock lock(g_mu);
  // Read under the same lock as the install, so no other install can slip in between. Nested
  // captures must end in reverse order, as each puts back what it found.
  previous_ = g_state;
  install_locked(std::move(state));
}

Capture::~Capture() {
  std::unique_lock lock(g_mu);
  // The header holds the pointer as void because State is private to this file. A null one turns
  // logging off again.
  install_locked(std::static_pointer_cast<State>(previous_));
}

std::vector<Capture::Record> Capture::records() const {
  std::lock_guard lock(store_->mu);
  // Copies under the lock, so the caller can walk the result while logging goes on.
  return store_->records;
}

bool Capture::contains(std::string_view text) const {
  std::lock_guard lock(store_->mu);
  for (const auto& r : store_->records) {
    if (r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vesko::log
