/*
 * Writes a JSON value recursively with sorted object keys, and counts the characters of such text
 * for the size limit.
 */
#include "mcp/json_out.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace vesko::mcp {

namespace {

void write_value(json::Writer& w, const Value& v) {
  if (const auto* a = v.as_array()) {
    w.begin_array();
    for (const auto& e : *a) write_value(w, e);
    w.end_array();
    return;
  }
  if (const auto* o = v.as_object()) {
    // Sorts pointers, which leaves the value itself untouched and copies no members. The stable
    // sort keeps duplicate keys in the order they were added.
    std::vector<const Value::Object::value_type*> members;
    members.reserve(o->size());
    for (const auto& m : *o) members.push_back(&m);
    // std::string compares as unsigned bytes, which is the order the replies promise.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    w.begin_object();
    for (const auto* m : members) {
      w.key(m->first);
      write_value(w, m->second);
    }
    w.end_object();
    return;
  }
  // Only values without members or elements get here, so there are no keys left to order.
  json::Codec<Value>::write(w, v);
}

}  // namespace

std::string write_sorted(const Value& v) {
  json::Writer w;
  write_value(w, v);
  return w.take();
}

std::size_t char_count(std::string_view s) {
  return count_code_points(s);
}

}  // namespace vesko::mcp
