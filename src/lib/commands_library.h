// The commands with which the pages read and change the notes library: listing, opening and
// editing notes, their bookmarks and to-dos, and deleting notes and recordings. Each runs as a
// task that hands its one store step at a time to the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "records/replies.h"
#include "records/rows.h"
#include "store/erase.h"
#include "store/note_edits.h"

namespace vesko::lib {

inline constexpr std::string_view kNoteGoneText = "That note doesn't exist any more.";
inline constexpr std::string_view kEmptyNameText = "A name can't be empty.";
inline constexpr std::string_view kEmptyTaskText = "A to-do can't be empty.";
inline constexpr std::string_view kNoRecordingText = "That note has no recording.";
inline constexpr std::string_view kRecordingBusyText =
    "Wait until Vesko has finished with that recording.";
inline constexpr std::string_view kRecordingElsewhereText =
    "The recording isn't in the notes folder any more.";
inline constexpr std::string_view kNoRecordingLinkText = "Couldn't make a link to the recording.";
inline constexpr std::string_view kNoNotesFolderText = "The notes folder couldn't be found.";
inline constexpr std::size_t kMaxSpeakerNameChars = 60;

// What these commands reach of the other subsystems. Tests set the members they watch;
// library_hooks_with_defaults fills every member left unset from the application handle, so
// the commands never meet an empty one.
struct LibraryHooks {
  // Whether the summary writer is writing this note's summary right now.
  std::function<bool(std::int64_t note_id)> summary_in_progress;
  // Tells the note's recovery to stop; true when one was running.
  std::function<bool(std::int64_t note_id)> cancel_recovery;
  // The voice code's part of a speaker rename, run inside the rename's transaction.
  store::VoiceRename rename_voice;
  // DELETE of one note's copy on the service; logs its own failures.
  std::function<Task<void>(std::string base, std::string token, std::string server_id)>
      delete_server_note;
  // The sign-in token and the service's base address; by default read from Core.
  std::function<std::optional<std::string>()> token;
  std::function<std::string()> server_url;
  // The notes folder and the share folder; none when they can't be named, so that nothing is
  // removed. By default the user's notes folder and "share" in the cache folder.
  std::function<std::optional<std::filesystem::path>()> notes_folder;
  std::function<std::optional<std::filesystem::path>()> share_folder;
};

// Fills every unset member from the application handle: the summary writer, the recoveries,
// the voices, the service client, Core's token and address, the notes and share folders.
LibraryHooks library_hooks_with_defaults(App& app, LibraryHooks hooks);

// Registers library_list, library_get, library_tags, library_update, library_rename,
// library_count_before, note_audio_url, library_delete, library_delete_before,
// library_delete_recording, the three bookmark commands and todo_add, todo_remove,
// todo_set_done. The hooks are kept for the life of the dispatcher.
void register_library_commands(Dispatcher& dispatcher, App& app, LibraryHooks hooks);
void register_library_commands(Dispatcher& dispatcher, App& app);

// After a command's store edit: rewrites the note's Markdown file from the row, tells the
// pages the library changed, and marks the reply's summary as pending when it is being written.
Task<Note> finish_note_edit(App& app, const LibraryHooks& hooks, Note note);

// After note rows were deleted: stops their recoveries, removes their files inside the notes
// folder and their share entries, forgets the fingerprints of recordings that are gone, starts
// deleting the service's copies and tells the pages. The import's discard uses it too.
Task<Result<DeleteResult>> delete_notes(App& app, std::shared_ptr<const LibraryHooks> hooks,
                                        std::vector<store::DeletedNote> rows);

}  // namespace vesko::lib
