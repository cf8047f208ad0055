// What crosses between a page and the program: the command handler the web views call, the
// admission rule for calls, and the texts pages get when a call is refused.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vesko::platform {

// Called once with the outcome of a command: ok and the reply's JSON text, or not ok and the
// JSON text of the rejection (a sentence as a JSON string, or a record). Any thread may call
// it; the answer reaches the page on the main thread.
using CommandReply = std::function<void(bool ok, std::string json)>;

// The program's command dispatcher as the web views see it.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Runs `command` for the page of window `window` with its arguments (a JSON object's text).
  // Returns false, without calling `reply`, when no command has that name. Called on the
  // main thread.
  virtual bool invoke(const std::string& window, const std::string& command,
                      const std::string& args_json, CommandReply reply) = 0;
};

enum class Admission { command, listen, unlisten, refused };

// The windows whose pages may call anything at all.
bool is_program_window(std::string_view label);

// Whether `uri` is a page of the program's own origin (for example "vesko://app").
bool is_own_page(std::string_view uri, std::string_view origin);

// How a call is handled: only the top frame of one of the program's own pages, in one of the
// program's windows, gets an answer; of the shell's own commands only event listen and
// unlisten exist, every other "plugin:" name is refused.
Admission admit(std::string_view window, std::string_view top_uri, std::string_view origin,
                std::string_view command);

// "Command {} not allowed by ACL", "Command {} not found"
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// `text` as a double-quoted JavaScript string literal, safe to splice into a script.
std::string js_string(std::string_view text);

}  // namespace vesko::platform
