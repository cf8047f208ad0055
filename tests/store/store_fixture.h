// A private folder per test and a raw SQLite connection for looking at history.db from the
// side, the way another process would.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "records/args.h"
#include "records/rows.h"
#include "store/entries.h"
#include "store/history.h"

namespace vesko::store::testing {

// Paths as text, the way History takes them.
class TempDir {
 public:
  const std::string& path() const { return text_; }
  std::string operator/(std::string_view name) const { return (dir_ / name).string(); }

 private:
  testing_support::TempDir dir_{"vesko-store"};
  std::string text_ = dir_.path().string();
};

// A connection of its own on the file, as the other process has.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db);
    sqlite3_busy_timeout(db, 5000);
  }
  sqlite3* get() const { return db_.get(); }

  void exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (msg ? msg : "?");
      sqlite3_free(msg);
    }
  }

  // Every row of the query, each column as text ("NULL" for NULL), columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) row += "|";
        const auto* t = sqlite3_column_text(s, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  }

  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? std::string("<no row>") : r.front();
  }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs SQL on the History's own connection (opening it) and fails the test on error.
inline void exec_on(History& h, const std::string& sql) {
  auto s = h.run([&](Connection& c) { return exec(c.get(), sql.c_str()); });
  ASSERT_TRUE(s.ok()) << sql << ": " << s.error();
}

inline NewEntry dictation(std::int64_t created_ms, std::string text) {
  NewEntry e;
  e.created_ms = created_ms;
  e.text = std::move(text);
  return e;
}

inline Query words(std::string text) {
  Query q;
  q.text = std::move(text);
  return q;
}

inline Note titled(std::string title) {
  Note n;
  n.title = std::move(title);
  return n;
}

}  // namespace vesko::store::testing
