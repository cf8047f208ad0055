// What every request handler of the tools server is lent: where settings.json is, the store
// over history.db, and the few operations of higher folders that the tools call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"
#include "records/args.h"
#include "records/requests.h"
#include "records/rows.h"
#include "store/history.h"

namespace vesko::mcp {

// The notes and search folders sit above this one, so start-up hands their operations in.
struct McpHooks {
  // The library search behind search_notes: notes, dictations (only with the flag) and to-dos.
  std::function<Result<SearchResults>(store::History&, const SearchArgs&, bool with_dictations)>
      search_library;
  // Rewrites the note's Markdown file, if it has one on disk, after a tool changed the note.
  // Failures are the callee's to keep: the server has no log.
  std::function<void(store::History&, std::int64_t note_id)> update_note_file;
  // The note as the Markdown document its file holds.
  std::function<std::string(const Note&)> render_note_markdown;
};

// The hooks for a build in which those folders give nothing yet: no search, no file rewrite,
// and a plain Markdown form of the note.
McpHooks default_hooks();

struct McpContext {
  McpContext(std::filesystem::path settings, std::string database, McpHooks h)
      : settings_path(std::move(settings)), history(std::move(database)), hooks(std::move(h)) {}

  std::filesystem::path settings_path;
  store::History history;  // nothing is opened until a tool needs the library
  McpHooks hooks;
};

}  // namespace vesko::mcp
