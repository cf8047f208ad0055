/*
 * Escapes in a single pass over the input, so references it has just written are not escaped
 * again, though ones already present in the text are.
 */
#include "base/markup.h"

namespace vesko {

std::string escape_markup(std::string_view text, Quotes quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == Quotes::escaped ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vesko
