// How the tools server writes JSON: compact, and every object with its keys in ascending byte
// order whatever order a handler added them in, so replies read the same from run to run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace vesko::mcp {

using json::Value;

// Compact text of `v` with every object's keys sorted by bytes.
std::string write_sorted(const Value& v);

// Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view s);

// Builds an object member by member; the order added does not matter to the writer.
class Obj {
 public:
  Obj& add(std::string key, Value v) {
    members_.emplace_back(std::move(key), std::move(v));
    return *this;
  }
  Value take() { return Value(std::move(members_)); }
  operator Value() && { return take(); }

 private:
  Value::Object members_;
};

}  // namespace vesko::mcp
