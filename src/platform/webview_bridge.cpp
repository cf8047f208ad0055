#include "platform/webview_bridge.h"

#include <fmt/core.h>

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
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // "</script" can't end anything here, but "<" stays escaped so the text is inert in
      // any context it is spliced into.
      case '<':
        out += "\\u003c";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end a line in older script grammars.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vesko::platform
