// What every request handler of the tools server is lent: where settings.json is, the store
// over history.db, and the few operations of higher folders that the tools call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/result.h"
#include "records/args.h"
#include "records/requests.h"
#include "records/rows.h"
#include "store/history.h"

namespace vesko::mcp {

// What the tools reach of the notes and search folders, which sit above this one: start-up
// hands in the program's own.
class McpLibrary {
 public:
  virtual ~McpLibrary() = default;
  // The library search behind search_notes: notes, dictations (only with the flag) and to-dos.
  virtual Result<SearchResults> search_library(store::History& history, const SearchArgs& args,
                                               bool with_dictations) = 0;
  // Rewrites the note's Markdown file, if it has one on disk, after a tool changed the note.
  // Failures are the callee's to keep: the server has no log.
  virtual void update_note_file(store::History& history, std::int64_t note_id) = 0;
  // The note as the Markdown document its file holds.
  virtual std::string render_note_markdown(const Note& note) = 0;
};

struct McpContext {
  // `library` outlives the context.
  McpContext(std::filesystem::path settings, std::string database, McpLibrary& library)
      : settings_path(std::move(settings)), history(std::move(database)), library(library) {}

  std::filesystem::path settings_path;
  store::History history;  // nothing is opened until a tool needs the library
  McpLibrary& library;
};

}  // namespace vesko::mcp
