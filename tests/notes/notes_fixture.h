// What the notes tests share: a private folder per test, the local time zone pinned to UTC so
// dates read the same everywhere, small file helpers and a way to wait for a task.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "common/temp_dir.h"

namespace vesko::notes::testing {

namespace fs = std::filesystem;

// 2025-03-07 14:05 UTC, a Friday.
inline constexpr std::int64_t kFriday = 1741356300000;
// 2026-03-02 15:04 UTC, a Monday.
inline constexpr std::int64_t kMonday = 1772463840000;

inline void use_utc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

class TempDir : public testing_support::TempDir {
 public:
  TempDir() : testing_support::TempDir("vesko-notes") {}
};

inline void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

template <class T>
T run_task(Task<T> task) {
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  return std::move(
      *asio::co_spawn(asio::make_strand(io()), wrapped(std::move(task)), asio::use_future).get());
}

}  // namespace vesko::notes::testing
