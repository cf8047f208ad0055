// The notes as resources: the newest 50 listed, one read as its Markdown document.
#include <fmt/core.h>

#include "base/text.h"
#include "mcp/catalogue.h"
#include "mcp/json_out.h"
#include "mcp/replies.h"
#include "mcp/server.h"
#include "shell/settings.h"
#include "store/queries.h"
#include "store/text_rules.h"

namespace vesko::mcp {

namespace {

// Used both to build addresses in the listing and to parse them on reading, so the two stay in
// step.
constexpr std::string_view kPrefix = "vesko://note/";
constexpr std::size_t kMaxListed = 50;
// Counts characters, not bytes, and excludes the notice appended after a cut.
constexpr std::size_t kMaxMarkdownChars = 150000;
constexpr std::string_view kCutNotice =
    "\n\n[The rest is cut: too long. Use get_note to read the transcript in pages.]";

// The id of a note address: an optional sign and decimal digits, nothing else.
std::optional<std::int64_t> note_id_of(std::string_view uri) {
  if (uri.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  return parse_int64(uri.substr(kPrefix.size()));
}

RpcError no_resource(const std::string& uri) {
  return RpcError{-32002, fmt::format("There is no resource {}.", uri)};
}

}  // namespace

// Doesn't look at the access setting itself; dispatch does that before calling. A library that was
// never created gives an empty list, not an error.
RpcResult<Value> mcp_list_resources(store::History& history) {
  Value::Array entries;
  // A look at the library must never be what creates it.
  if (!history.file_exists()) return Obj().add("resources", std::move(entries)).take();
  auto listed = store::list_note_heads(history, NotesQuery{}, 0, kMaxListed);
  if (!listed) return err(RpcError{-32602, store_failure(listed.error())});
  for (const store::NoteHead& head : *listed) {
    const Note& n = head.note;
    entries.push_back(
        Obj()
            .add("uri", fmt::format("{}{}", kPrefix, n.id))
            .add("name", fmt::format("note-{}", n.id))
            .add("title", tool_note_title(n))
            .add("description",
                 fmt::format("{}, {} min", local_time_text(n.created_ms), whole_minutes(n.seconds)))
            .add("mimeType", "text/markdown")
            .take());
  }
  return Obj().add("resources", std::move(entries)).take();
}

// Also leaves the access setting unchecked, so requests from a client must come through
// mcp_read_resource_gated.
RpcResult<Value> mcp_read_resource(McpContext& context, const std::string& uri) {
  auto id = note_id_of(uri);
  if (!id) return err(no_resource(uri));
  auto note = read_tool_note(context.history, *id);
  // A missing library, a store failure and an unknown id all become the same answer here; the
  // detailed message from read_tool_note isn't passed on.
  if (!note) return err(no_resource(uri));
  std::string markdown = context.library.render_note_markdown(*note);
  // Measured before cutting, so the notice is added only when something was really dropped. A
  // document of exactly 150000 characters stays whole.
  if (char_count(markdown) > kMaxMarkdownChars) {
    markdown = std::string(store::first_chars(markdown, kMaxMarkdownChars));
    markdown += kCutNotice;
  }
  Value::Array contents;
  contents.push_back(Obj()
                         .add("uri", uri)
                         .add("mimeType", "text/markdown")
                         .add("text", std::move(markdown))
                         .take());
  return Obj().add("contents", std::move(contents)).take();
}

// Reads the settings file on each call, so a change of the switch takes effect at the next read
// without restarting the server.
RpcResult<Value> mcp_read_resource_gated(McpContext& context, const std::string& uri) {
  if (!load_settings_file(context.settings_path).mcp_enabled)
    return err(RpcError{-32001, std::string(kRefusal)});
  return mcp_read_resource(context, uri);
}

}  // namespace vesko::mcp
