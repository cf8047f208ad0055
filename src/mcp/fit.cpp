/*
 * Shortens a JSON reply by dropping elements from the ends of its arrays until its sorted text is
 * within the character limit. fit_tool_result owns the reply and lends it to a Trimmer, which
 * edits it in place and keeps a running character count between passes. Arrays are weighed in
 * bytes, but the limit is counted in characters. The pointer functions apply the same choice of
 * heaviest array to a plain value, naming it as a JSON Pointer and finding it again.
 */
#include "mcp/fit.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "mcp/json_out.h"

namespace vesko::mcp {

namespace {

// A key holding "/" would otherwise read as two steps of the pointer: "a/b" becomes "a~1b", and
// "~" becomes "~0" so that the escapes stay unambiguous.
std::string escape_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// One pass from left to right, so "~01" gives "~1" and not "/": the "~" just produced is never
// read again as the start of an escape.
std::string unescape_token(std::string_view token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

// Weighs an array before going into its elements and replaces the best only on a strictly greater
// weight, which is what lets the first of equals win. An array outweighs any array nested in it,
// because its elements' texts include the inner one's brackets. Empty arrays weigh 0 and are never
// picked.
void walk(const Value& v, const std::string& pointer, std::size_t& best_weight,
          std::optional<std::string>& best) {
  if (const auto* a = v.as_array()) {
    std::size_t weight = 0;
    for (const auto& e : *a) weight += write_sorted(e).size();
    if (weight > best_weight) {
      best_weight = weight;
      best = pointer;
    }
    for (std::size_t i = 0; i < a->size(); ++i)
      walk((*a)[i], pointer + "/" + std::to_string(i), best_weight, best);
    return;
  }
  if (const auto* o = v.as_object()) {
    std::vector<const Value::Object::value_type*> members;
    for (const auto& m : *o) members.push_back(&m);
    // Visits members in the order they are written, so that ties don't depend on the order a
    // handler added them.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* m : members)
      walk(m->second, pointer + "/" + escape_token(m->first), best_weight, best);
  }
}

std::string too_large() {
  return write_sorted(Obj().add("error", std::string(kTooLarge)).take());
}

}  // namespace

std::optional<std::string> largest_array_pointer(const Value& v) {
  std::size_t best_weight = 0;
  std::optional<std::string> best;
  walk(v, "", best_weight, best);
  return best;
}

// An empty pointer gives `v` itself. The result points into `v`, so it holds only while the
// containers around it stay unchanged.
Value* resolve_pointer(Value& v, std::string_view pointer) {
  Value* at = &v;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    std::size_t end = pointer.find('/');
    std::string token = unescape_token(pointer.substr(0, end));
    // The rest keeps its leading slash, which the check at the top of the loop expects.
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    if (auto* a = std::get_if<Value::Array>(&at->data())) {
      std::size_t index = 0;
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // The whole token must be a number within the array: "2x", "-1" and an empty token all fail.
      if (ec != std::errc() || p != token.data() + token.size() || index >= a->size())
        return nullptr;
      at = &(*a)[index];
    } else if (auto* o = std::get_if<Value::Object>(&at->data())) {
      Value* found = nullptr;
      for (auto& [k, e] : *o)
        if (k == token) found = &e;
      if (!found) return nullptr;
      at = found;
    } else {
      return nullptr;
    }
  }
  return at;
}

namespace {

// The trimming's bookkeeping: every array of the reply with the bytes and characters of each
// of its elements' texts, so a pass adjusts numbers instead of writing the whole reply again.
// Removing the last element of an array shortens the reply by that element's text and the comma
// before it, and shortens by the same amount every element of an enclosing array that holds it.
struct ArrayNode {
  Value::Array* array;
  int parent;          // the nearest enclosing array's node, or -1
  std::size_t slot;    // the element of the parent that holds this array
  std::size_t weight;  // bytes of the elements' texts
  std::vector<std::size_t> bytes;
  std::vector<std::size_t> chars;
};

// Holds a reference to the reply and raw pointers to its arrays, so the reply must outlive it and
// must not be changed from outside between passes.
class Trimmer {
 public:
  explicit Trimmer(Value& reply) : reply_(reply) { rebuild(); }

  std::size_t chars() const { return chars_; }

  // One pass; false when no array has anything left to drop.
  bool drop_one() {
    int best = -1;
    std::size_t best_weight = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].weight > best_weight && alive(static_cast<int>(i))) {
        best_weight = nodes_[i].weight;
        best = static_cast<int>(i);
      }
    }
    if (best < 0) return false;
    ArrayNode& node = nodes_[best];
    // "[10,200,3000]" has 13 characters; dropping 3000 takes its 4 and one comma, leaving
    // "[10,200]" with 8. A sole element has no comma to take along.
    const std::size_t comma = node.array->size() > 1 ? 1 : 0;
    const std::size_t db = node.bytes.back() + comma;
    const std::size_t dc = node.chars.back() + comma;
    node.weight -= node.bytes.back();
    node.bytes.pop_back();
    node.chars.pop_back();
    node.array->pop_back();
    chars_ -= dc;
    for (int child = best, up = node.parent; up >= 0; child = up, up = nodes_[up].parent) {
      ArrayNode& outer = nodes_[up];
      const std::size_t slot = nodes_[child].slot;
      outer.bytes[slot] -= db;
      outer.chars[slot] -= dc;
      outer.weight -= db;
    }
    // The notice goes in after the first drop only, so a reply that already fits carries none. A
    // reply that is itself an array has no place for it.
    if (reply_.is_object() && !marked_) {
      marked_ = true;
      reply_.set("output_cut", std::string(kOutputCut));
      // The new member lengthens the text and can move the object's other members, so both the
      // count and the array pointers have to be taken afresh.
      rebuild();
    }
    return true;
  }

 private:
  bool alive(int i) const {
    for (; nodes_[i].parent >= 0; i = nodes_[i].parent) {
      const ArrayNode& up = nodes_[nodes_[i].parent];
      if (nodes_[i].slot >= up.array->size()) return false;
    }
    return true;
  }

  // Writes the whole reply to get the exact count, which later passes only subtract from.
  void rebuild() {
    nodes_.clear();
    chars_ = char_count(write_sorted(reply_));
    collect(reply_, -1, 0);
  }

  // Walks depth first in the order largest_array_pointer does, so ties go the same way.
  void collect(Value& v, int parent, std::size_t slot) {
    if (auto* a = std::get_if<Value::Array>(&v.data())) {
      ArrayNode node{a, parent, slot, 0, {}, {}};
      for (const auto& e : *a) {
        std::string text = write_sorted(e);
        node.weight += text.size();
        node.bytes.push_back(text.size());
        node.chars.push_back(char_count(text));
      }
      nodes_.push_back(std::move(node));
      // Children are given an index, not a reference, because adding their nodes can reallocate
      // the vector.
      const int self = static_cast<int>(nodes_.size()) - 1;
      for (std::size_t i = 0; i < a->size(); ++i) collect((*a)[i], self, i);
      return;
    }
    if (auto* o = std::get_if<Value::Object>(&v.data())) {
      std::vector<Value::Object::value_type*> members;
      for (auto& m : *o) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(),
                       [](const auto* a, const auto* b) { return a->first < b->first; });
      // An object isn't a node of its own: arrays below it keep the slot of the array element that
      // contains the object.
      for (auto* m : members) collect(m->second, parent, slot);
    }
  }

  Value& reply_;
  std::vector<ArrayNode> nodes_;
  std::size_t chars_ = 0;
  bool marked_ = false;
};

}  // namespace

std::string fit_tool_result(Value reply) {
  Trimmer trimmer(reply);
  // The count is checked again after each pass, so the added notice has to fit too. Long text
  // outside arrays is never cut; if it alone passes the limit, the arrays run empty and the error
  // is returned instead.
  while (trimmer.chars() > kMaxToolChars)
    if (!trimmer.drop_one()) return too_large();
  return write_sorted(reply);
}

}  // namespace vesko::mcp
