// A store with notes in it: builders for segments and summaries, insert and load helpers,
// the size of the write-ahead log (zero right after a checkpoint cleared it), and an
// authorizer that makes chosen statements fail.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/segment.h"
#include "store/library.h"
#include "store_fixture.h"

namespace vesko::store::testing {

using testing_support::seg;

inline ActionItem action(std::string task) {
  ActionItem a;
  a.task = std::move(task);
  return a;
}

inline NoteSummary summary_of(std::string text) {
  NoteSummary s;
  s.title = "Summary title";
  s.summary = std::move(text);
  return s;
}

class NotesFixture : public ::testing::Test {
 protected:
  NotesFixture() : h(dir / "history.db") {}

  std::int64_t insert(const Note& n) {
    auto id = insert_note(h, n);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.value_or(-1);
  }

  std::int64_t insert_at(std::int64_t created_ms, std::string title) {
    Note n = titled(std::move(title));
    n.created_ms = created_ms;
    return insert(n);
  }

  Note load(std::int64_t id) {
    auto n = get_note(h, id);
    EXPECT_TRUE(n.ok()) << n.error();
    EXPECT_TRUE(n.ok() && n->has_value()) << "no note " << id;
    return n.ok() && n->has_value() ? **n : Note{};
  }

  // Unwraps an operation's note, failing the test on an error or nothing.
  static Note got(const Result<std::optional<Note>>& r) {
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.ok() && r->has_value()) << "the operation gave nothing";
    return r.ok() && r->has_value() ? **r : Note{};
  }

  std::uintmax_t wal_size() {
    std::error_code ec;
    auto n = std::filesystem::file_size(h.path() + "-wal", ec);
    return ec ? 0 : n;
  }

  // Makes statements for which `deny(action, arg1, arg2)` is true fail with SQLite's
  // authorization error, on the History's own connection.
  void deny(std::function<bool(int, const std::string&, const std::string&)> rule) {
    rule_ = std::move(rule);
    auto cb = [](void* self, int action, const char* a1, const char* a2, const char*, const char*) {
      auto* me = static_cast<NotesFixture*>(self);
      return me->rule_(action, a1 ? a1 : "", a2 ? a2 : "") ? SQLITE_DENY : SQLITE_OK;
    };
    ASSERT_TRUE(h.run([&](Connection& c) -> Status {
                   sqlite3_set_authorizer(c.get(), cb, this);
                   return {};
                 }).ok());
  }

  void deny_checkpoint() {
    deny([](int action, const std::string& a1, const std::string&) {
      return action == SQLITE_PRAGMA && a1 == "wal_checkpoint";
    });
  }

  TempDir dir;
  History h;
  std::function<bool(int, const std::string&, const std::string&)> rule_;
};

}  // namespace vesko::store::testing
