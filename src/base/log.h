// Levelled logging by target ("vesko_lib", "vesko_lib::notes", ...), one spdlog logger per
// target, all sharing the console and log-file outputs under one filter.
//
// Calls made before init() (and in the tools-server mode, which never sets logging up) do
// nothing. A call whose level the filter turns away costs one atomic load when no directive
// asks for that level, and a shared-lock map lookup otherwise; its arguments are not formatted.
#pragma once

#include <fmt/core.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace vesko::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// One directive of a filter; an empty target is a bare level and applies to every target.
struct Directive {
  std::string target;
  Level level;
};

struct Filter {
  std::vector<Directive> directives;
};

inline constexpr std::string_view kDefaultFilter = "vesko_lib=info";
inline constexpr const char* kFilterVariable = "VESKO_LOG";

// Parses "target=level,target2=level,level". A bare target enables everything for it. Levels
// are trace, debug, info, warn, error and off, in any case. nullopt when any directive is
// malformed or the filter has no directive at all.
std::optional<Filter> parse_filter(std::string_view text);

// True when a directive for `directive_target` covers `target`: the same name or a child
// ("vesko_lib" covers "vesko_lib::notes", not "vesko_libx").
bool target_matches(std::string_view directive_target, std::string_view target);

// The level from the longest matching directive (the later one of two equal ones); Off when
// no directive matches.
Level level_for(const Filter& filter, std::string_view target);

// The filter from VESKO_LOG, or the default when it is missing or does not parse.
Filter filter_from_env();

struct LogOptions {
  Filter filter;
  bool console = true;  // standard output
  bool color = true;    // colour codes on the console only
  UniqueFd file;        // appended to when valid; never coloured
};

// The filter from the environment, the console on, colour unless NO_COLOR is non-empty, no file.
LogOptions options_from_env();

// Installs the process-wide outputs. Fails with "failed to set global default subscriber"
// when they were installed before.
Status init(LogOptions options);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);
void flush();

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
  if (!enabled(target, level)) return;
  write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Error, target, format, std::forward<Args>(args)...);
}

// For tests: while alive, every event the filter lets through is recorded here instead of
// going to the installed outputs; the previous outputs return when it goes away.
class Capture {
 public:
  struct Record {
    Level level;
    std::string target;
    std::string message;
  };

  explicit Capture(std::string_view filter = "trace");
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when some recorded message contains `text`.
  bool contains(std::string_view text) const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<void> previous_;
};

}  // namespace vesko::log
