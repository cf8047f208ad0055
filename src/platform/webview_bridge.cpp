#include "platform/webview_bridge.h"

#include <fmt/core.h>

#include "base/json.h"

namespace vesko::platform {

bool is_program_window(std::string_view label) {
  return label == "main" || label == "pill" || label == "overlay";
}

bool is_own_page(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  // "vesko://app" must not pass for "vesko://app.example" or "vesko://app:8080".
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

Admission admit(std::string_view window, std::string_view top_uri, std::string_view origin,
                std::string_view command) {
  if (!is_program_window(window) || !is_own_page(top_uri, origin)) return Admission::refused;
  if (command == "plugin:event|listen") return Admission::listen;
  if (command == "plugin:event|unlisten") return Admission::unlisten;
  if (command.substr(0, 7) == "plugin:") return Admission::refused;
  return Admission::command;
}

std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::string js_string(std::string_view text) {
  // A JSON string is a script string literal; on top of its escapes, "<" and the two
  // characters that end a line in older script grammars are escaped too.
  json::Writer w;
  w.string(text);
  const std::string_view literal = w.str();
  std::string out;
  out.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const std::string_view rest = literal.substr(i);
    if (rest[0] == '<') {
      // "</script" can't end anything here, but "<" stays escaped so the text is inert in
      // any context it is spliced into.
      out += "\\u003c";
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += rest[0];
    }
  }
  return out;
}

}  // namespace vesko::platform
