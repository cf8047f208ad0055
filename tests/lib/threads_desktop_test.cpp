// The threads of the idle window application against the repository's thread list: every
// thread the process runs is one the list names, and those it names as always there are.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.h"
#include "common/threads.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using vesko::testing::thread_names;

// One row of the list: the names its first column gives (a trailing "N" after "-" or "$"
// stands for a number) and whether the idle program always has it.
struct Listed {
  std::vector<std::regex> names;
  std::string shown;
  bool always = false;
};

std::vector<Listed> read_thread_list(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Listed> rows;
  bool in_table = false;
  std::string line;
  const std::regex quoted("`([^`]+)`");
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) in_table = line == "## The threads";
    if (!in_table || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::stringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(cell);
    if (cells.size() < 2) continue;
    Listed row;
    row.shown = cells[0];
    row.always = cells[1].find("always") != std::string::npos;
    for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), quoted), end; it != end; ++it) {
      std::string name = (*it)[1];
      std::string pattern;
      const bool numbered = name.size() > 1 && name.back() == 'N' &&
                            (name[name.size() - 2] == '-' || name[name.size() - 2] == '$');
      if (numbered) name.pop_back();
      for (char c : name) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
      }
      if (numbered) pattern += "[0-9]+";
      row.names.emplace_back(pattern);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool listed(const Listed& row, const std::string& name) {
  for (const auto& pattern : row.names)
    if (std::regex_match(name, pattern)) return true;
  return false;
}

TEST(Threads, TheIdleWindowRunsTheThreadsItsListNames) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";

  const auto rows = read_thread_list(fs::path(VESKO_SOURCE_DIR) / "THREADS.md");
  ASSERT_GT(rows.size(), 10u) << "THREADS.md has no table under \"## The threads\"";

  testing_support::TempDir root("vesko-threads");
  const fs::path log = root / "state" / "com.korvenal.vesko" / "vesko.log";
  auto environment = own_folders(root.path());
  environment["VESKO_LOG"] = "vesko_lib=info,vesko_lib::pages=debug,vesko_lib::media=debug";
  auto child = start_child({VESKO_BINARY}, environment);
  close(std::exchange(child.stdin_fd, -1));
  // The start is over: the main page, shown to a signed-out user, talks to the program, and
  // the media engine's plugin scan, the last of the start's own work, has ended.
  ASSERT_TRUE(wait_until([&] {
    const std::string text = slurp(log);
    return poll_child(child.pid) ||
           (text.find(" ready on linux") != std::string::npos &&
            text.find("main page: first call") != std::string::npos &&
            text.find("vesko_lib::media: the media engine's plugin") != std::string::npos);
  })) << slurp(log);
  ASSERT_FALSE(poll_child(child.pid).has_value()) << slurp(log);

  // The threads that are always there come up as the start ends; once they all have, the
  // process is idle and every thread it has must be one of the list's.
  auto missing = [&](const std::multiset<std::string>& names) {
    std::vector<std::string> gone;
    for (const auto& row : rows) {
      if (!row.always) continue;
      bool found = false;
      for (const auto& name : names) found = found || listed(row, name);
      if (!found) gone.push_back(row.shown);
    }
    return gone;
  };
  std::multiset<std::string> names;
  EXPECT_TRUE(wait_until([&] {
    names = thread_names(child.pid);
    return missing(names).empty();
  })) << "not running: "
      << ::testing::PrintToString(missing(names));

  std::vector<std::string> unlisted;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& row : rows) found = found || listed(row, name);
    if (!found) unlisted.push_back(name);
  }
  EXPECT_TRUE(unlisted.empty()) << "threads THREADS.md doesn't name: "
                                << ::testing::PrintToString(unlisted);

  testing_support::end_child(child);
}

}  // namespace
}  // namespace vesko
