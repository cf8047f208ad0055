// The hooks a build without the notes and search folders runs with.
#include <fmt/core.h>

#include "mcp/context.h"
#include "mcp/replies.h"

namespace vesko::mcp {

namespace {

// A plain document of the note for its resource until the notes folder's renderer is handed
// in: title, date, summary and transcript.
std::string plain_markdown(const Note& note) {
  std::string out = "# " + tool_note_title(note) + "\n\n" + local_time_text(note.created_ms) + "\n";
  if (note.summary && !note.summary->summary.empty())
    out += "\n## Summary\n\n" + note.summary->summary + "\n";
  if (!note.my_notes.empty()) out += "\n## My notes\n\n" + note.my_notes + "\n";
  if (!note.segments.empty()) {
    out += "\n## Transcript\n\n";
    for (const Segment& s : note.segments)
      out += fmt::format("**{}** ({}): {}\n\n", s.speaker.value_or("Speaker"), clock_text(s.start),
                         s.text);
  }
  return out;
}

}  // namespace

McpHooks default_hooks() {
  McpHooks hooks;
  hooks.update_note_file = [](store::History&, std::int64_t) {};
  hooks.render_note_markdown = plain_markdown;
  return hooks;
}

}  // namespace vesko::mcp
