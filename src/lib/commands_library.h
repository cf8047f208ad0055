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
#include <string_view>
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

// What a read of the library that failed couldn't read, for its sentence: "your notes", that
// they "are kept", and what brings them back.
struct FailedRead {
  std::string_view what;
  std::string_view kept;
  std::string_view back;
};

// Why a read of the library failed, as the sentence the page shows: what happened, that what it
// reads stays where it is, and what brings it back. The pages read every failed read again
// every few seconds while it fails.
std::string read_failure_sentence(App& app, std::string_view error, const FailedRead& read);
// The same of a read of the files in `folder`, which are kept there.
std::string folder_read_failure_sentence(std::string_view error,
                                         const std::filesystem::path& folder,
                                         const FailedRead& read);

// The answer of a read of the library: the step's value, or its failure told as
// read_failure_sentence tells it of what the read reads.
struct AnswerRead {
  App& app;
  const FailedRead& read;
  template <class R>
  Task<void> operator()(Result<R> done, Reply reply) const {
    if (!done)
      reply.fail(read_failure_sentence(app, done.error(), read));
    else
      reply.send(done);
    co_return;
  }
};

// What these commands reach of the other subsystems.
class LibraryPorts {
 public:
  virtual ~LibraryPorts() = default;
  // Whether the summary writer is writing this note's summary right now.
  virtual bool summary_in_progress(std::int64_t note_id) const = 0;
  // Tells the note's recovery to stop; true when one was running.
  virtual bool cancel_recovery(std::int64_t note_id) const = 0;
  // DELETE of one note's copy on the service; logs its own failures.
  virtual Task<void> delete_server_note(std::string base, std::string token,
                                        std::string server_id) const = 0;
  // The sign-in token and the service's base address.
  virtual std::optional<std::string> token() const = 0;
  virtual std::string server_url() const = 0;
  // The notes folder and the share folder; none when they can't be named, so that nothing is
  // removed.
  virtual std::optional<std::filesystem::path> notes_folder() const = 0;
  virtual std::optional<std::filesystem::path> share_folder() const = 0;
};

// The program's own: the summary writer, the recoveries, the service client and Core's token
// and address of the application handle, each read when it is asked for; the user's notes
// folder, and "share" in the cache folder.
class AppLibraryPorts final : public LibraryPorts {
 public:
  explicit AppLibraryPorts(App& app) : app_(app) {}
  bool summary_in_progress(std::int64_t note_id) const override;
  bool cancel_recovery(std::int64_t note_id) const override;
  Task<void> delete_server_note(std::string base, std::string token,
                                std::string server_id) const override;
  std::optional<std::string> token() const override;
  std::string server_url() const override;
  std::optional<std::filesystem::path> notes_folder() const override;
  std::optional<std::filesystem::path> share_folder() const override;

 private:
  App& app_;
};

// Registers library_list, library_get, library_tags, library_update, library_rename,
// library_count_before, note_audio_url, library_delete, library_delete_before,
// library_delete_recording, the three bookmark commands and todo_add, todo_remove,
// todo_set_done. The ports are kept for the life of the dispatcher; without them, the
// program's own.
void register_library_commands(Dispatcher& dispatcher, App& app,
                               std::shared_ptr<const LibraryPorts> ports);
void register_library_commands(Dispatcher& dispatcher, App& app);

// After a command's store edit: rewrites the note's Markdown file from the row, tells the
// pages the library changed, and marks the reply's summary as pending when it is being written.
Task<Note> finish_note_edit(App& app, const LibraryPorts& ports, Note note);

// After note rows were deleted: stops their recoveries, removes their files inside the notes
// folder and their share entries, forgets the fingerprints of recordings that are gone, starts
// deleting the service's copies and tells the pages. The import's discard uses it too.
Task<Result<DeleteResult>> delete_notes(App& app, std::shared_ptr<const LibraryPorts> ports,
                                        std::vector<store::DeletedNote> rows);

}  // namespace vesko::lib
