// Walking the rows a statement returns. Every read of more than one row goes through here, so
// a failed step and a failed column read end the walk the same way everywhere: with the first
// error, as it came.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/sql.h"

namespace vesko::store {

// Steps `s` to its end, handing each row to `take(Stmt&)`, which returns a Status; its first
// failure ends the walk. A row `take` has no use for is passed over by returning success. A
// `take` that returns Result<bool> ends the walk early, without an error, by returning false.
template <class F>
Status each_row(Stmt& s, F&& take) {
  for (;;) {
    STORE_TRY(row, s.step());
    if (!row) return {};
    if constexpr (std::is_same_v<decltype(take(s)), Result<bool>>) {
      STORE_TRY(more, take(s));
      if (!more) return {};
    } else {
      STORE_CHECK(take(s));
    }
  }
}

// The same over `sql`, which binds nothing, prepared on `db`.
template <class F>
Status each_row(sqlite3* db, std::string_view sql, F&& take) {
  Stmt s(db, sql);
  if (!s.ok()) return err(s.error());
  return each_row(s, std::forward<F>(take));
}

// Every row of `s`, each read by `from_row(Stmt&)`, which returns a Result<T>.
template <class T, class FromRow>
Result<std::vector<T>> read_rows(Stmt& s, FromRow&& from_row) {
  std::vector<T> out;
  STORE_CHECK(each_row(s, [&](Stmt& row) -> Status {
    STORE_TRY(item, from_row(row));
    out.push_back(std::move(item));
    return {};
  }));
  return out;
}

}  // namespace vesko::store
