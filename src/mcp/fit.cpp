#include "mcp/fit.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "mcp/json_out.h"

namespace vesko::mcp {

namespace {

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

Value* resolve_pointer(Value& v, std::string_view pointer) {
  Value* at = &v;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    std::size_t end = pointer.find('/');
    std::string token = unescape_token(pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    if (auto* a = std::get_if<Value::Array>(&at->data())) {
      std::size_t index = 0;
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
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

std::string fit_tool_result(Value reply) {
  std::string text = write_sorted(reply);
  while (char_count(text) > kMaxToolChars) {
    auto pointer = largest_array_pointer(reply);
    if (!pointer) return too_large();
    Value* target = resolve_pointer(reply, *pointer);
    auto* array = target ? std::get_if<Value::Array>(&target->data()) : nullptr;
    if (!array || array->empty()) return too_large();
    array->pop_back();
    if (reply.is_object()) reply.set("output_cut", std::string(kOutputCut));
    text = write_sorted(reply);
  }
  return text;
}

}  // namespace vesko::mcp
