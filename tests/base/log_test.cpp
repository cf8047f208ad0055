/*
 * Checks how log filters are parsed and applied, and where the records that pass end up. The
 * filter tests call the parsing and matching functions directly; Capture collects records in
 * memory while it lives, with no init needed. The Init test needs a process in which init hasn't
 * run yet, because it first checks that logging does nothing, then installs a file output, and
 * reads the file back at the end.
 */
#include "base/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {
// Counts how often it is formatted, to show that filtered calls never format their arguments.
struct Counted {
  // Points to the test's own counter, so a copy of this struct still counts in the same place.
  int* count;
};
}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& c, format_context& ctx) const {
    // Counts and prints in one step: the new count is what gets written, by the int formatter this
    // one inherits.
    return fmt::formatter<int>::format(++*c.count, ctx);
  }
};

namespace vesko::log {
namespace {

TEST(ParseFilter, AcceptsDirectiveSyntax) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, Level>> directives;
  } cases[] = {
      {"vesko_lib=info", {{"vesko_lib", Level::Info}}},
      {"warn", {{"", Level::Warn}}},
      {"vesko_lib=debug,vesko_lib::notes=off,error",
       {{"vesko_lib", Level::Debug}, {"vesko_lib::notes", Level::Off}, {"", Level::Error}}},
      {"TRACE", {{"", Level::Trace}}},
      {" vesko_lib = Warn , ", {{"vesko_lib", Level::Warn}}},
      // A bare target turns everything on for it.
      {"vesko_lib::capture", {{"vesko_lib::capture", Level::Trace}}},
  };
  for (const auto& c : cases) {
    auto filter = parse_filter(c.text);
    ASSERT_TRUE(filter.has_value()) << c.text;
    std::vector<std::pair<std::string, Level>> got;
    for (const auto& d : filter->directives) got.emplace_back(d.target, d.level);
    EXPECT_EQ(got, c.directives) << c.text;
  }
}

TEST(ParseFilter, RejectsMalformedFilters) {
  // Blank pieces between commas are skipped, but a filter of nothing else is rejected. One bad
  // directive rejects the whole text: the good vesko_lib=info doesn't save bad[span].
  for (std::string bad : {"", " , ", "vesko_lib=loud", "=info", "vesko_lib=", "vesko lib=info",
                          "vesko_lib=info,bad[span]", "a=b=c"}) {
    EXPECT_FALSE(parse_filter(bad).has_value()) << bad;
  }
}

TEST(LevelFor, LongestMatchingDirectiveWins) {
  // Length decides, not position: vesko_lib::notes::mixer matches the bare info, vesko_lib and
  // both vesko_lib::notes directives, and takes debug from the last of those.
  auto filter = *parse_filter("info,vesko_lib=warn,vesko_lib::notes=trace,vesko_lib::notes=debug");
  struct Case {
    std::string target;
    Level level;
  } cases[] = {
      {"vesko_lib", Level::Warn},
      {"vesko_lib::windows", Level::Warn},
      {"vesko_lib::notes", Level::Debug},  // the later of two equal directives
      {"vesko_lib::notes::mixer", Level::Debug},
      {"vesko_libx", Level::Info},  // a prefix that is not a child falls to the bare level
      {"hyper", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(level_for(filter, c.target), c.level) << c.target;

  // The default filter leaves unmatched targets off, and vesko is one of them: a directive covers
  // its target and children, not a shorter name.
  auto only_lib = *parse_filter(std::string(kDefaultFilter));
  EXPECT_EQ(level_for(only_lib, "vesko_lib::settings"), Level::Info);
  EXPECT_EQ(level_for(only_lib, "other"), Level::Off);
  EXPECT_EQ(level_for(only_lib, "vesko"), Level::Off);
}

TEST(FilterFromEnv, FallsBackToDefault) {
  struct Case {
    const char* value;  // nullptr: unset
    Level lib_level;
    Level other_level;
  } cases[] = {
      {nullptr, Level::Info, Level::Off},
      {"garbage=", Level::Info, Level::Off},
      {"", Level::Info, Level::Off},
      {"debug", Level::Debug, Level::Debug},
  };
  // Text that doesn't parse acts like an unset variable, while the bare debug lifts both targets.
  for (const auto& c : cases) {
    if (c.value) {
      setenv(kFilterVariable, c.value, 1);
    } else {
      unsetenv(kFilterVariable);
    }
    auto filter = filter_from_env();
    EXPECT_EQ(level_for(filter, "vesko_lib::notes"), c.lib_level) << (c.value ? c.value : "unset");
    EXPECT_EQ(level_for(filter, "other"), c.other_level) << (c.value ? c.value : "unset");
  }
  unsetenv(kFilterVariable);
}

TEST(Capture, RecordsOnlyWhatTheFilterPasses) {
  // Three of the six calls below pass: the info, the debug under notes, and the warning, whose
  // target takes info from its parent vesko_lib. Nothing matches other, so even an error there is
  // dropped.
  Capture capture("vesko_lib=info,vesko_lib::notes=debug");
  info("vesko_lib", "notes: saved {}", 7);
  debug("vesko_lib", "hidden {}", 1);
  debug("vesko_lib::notes", "shown {}", 2);
  warn("vesko_lib::windows", "inherited");
  error("other", "not ours");
  trace("vesko_lib::notes", "too verbose");

  int formatted = 0;
  debug("vesko_lib", "{}", Counted{&formatted});
  debug("elsewhere", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);

  auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].target, "vesko_lib");
  EXPECT_EQ(records[0].message, "notes: saved 7");
  EXPECT_EQ(records[1].target, "vesko_lib::notes");
  EXPECT_EQ(records[1].message, "shown 2");
  EXPECT_EQ(records[2].level, Level::Warn);
  EXPECT_TRUE(capture.contains("inherited"));
  EXPECT_FALSE(capture.contains("not ours"));
}

// init can run once per process, so this one test walks the whole life of the outputs.
TEST(Init, WritesPlainLinesToTheFileOnceInstalled) {
  // Nothing is installed yet: calls are no-ops.
  EXPECT_FALSE(enabled("vesko_lib", Level::Error));
  // Must leave no trace: if this were kept and written after init, the file would hold four lines
  // instead of three.
  error("vesko_lib", "before init {}", 1);

  auto path = std::filesystem::temp_directory_path() /
              ("vesko_log_test_" + std::to_string(getpid()) + ".log");
  // The process id keeps parallel runs apart, and O_TRUNC clears what an earlier process with the
  // same id left.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  LogOptions options;
  options.filter = *parse_filter("vesko_lib=info");
  options.console = false;
  options.color = true;  // colour is for the console only
  options.file = UniqueFd(fd);
  ASSERT_TRUE(init(std::move(options)).ok());

  info("vesko_lib", "vesko: {} ready", "now");
  warn("vesko_lib::settings", "settings: {}", "odd");
  debug("vesko_lib", "dropped");
  info("elsewhere", "dropped");

  {
    // A capture takes over while it lives and hands back the outputs afterwards.
    Capture capture;
    info("vesko_lib", "captured");
    EXPECT_TRUE(capture.contains("captured"));
  }
  error("vesko_lib", "after capture");
  // The file is read back below through a separate stream, so the lines have to be in it by now.
  flush();

  LogOptions again;
  again.filter = *parse_filter("trace");
  auto second = init(std::move(again));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "failed to set global default subscriber");

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Removed before the ASSERT below, which would leave the test early.
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 3u);
  // The level is padded on the left to five characters, hence two spaces before INFO and one
  // before ERROR. regex_match has to cover the whole line, so nothing may follow the message.
  std::regex layout(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d  INFO vesko_lib: vesko: now ready)");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
  EXPECT_NE(lines[1].find(" WARN vesko_lib::settings: settings: odd"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("ERROR vesko_lib: after capture"), std::string::npos) << lines[2];
  for (const auto& line : lines) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

}  // namespace
}  // namespace vesko::log
