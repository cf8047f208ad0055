// The import's commands and its state over the application handle: what the import reaches of
// the rest of the program, the Open dialog the pick command shows, and the drops of the main
// window.
#pragma once

#include "import/state.h"
#include "lib/app.h"
#include "lib/commands_library.h"
#include "lib/dispatch.h"
#include "lib/file_desk.h"

namespace vesko::lib {

// The import's reach into the application: the sign-in and the account reply of Core, the notes
// folder, the summaries and the note deletes. Made once Core, the service client, the store and
// the summaries exist.
class AppImportHost final : public import::ImportHost {
 public:
  explicit AppImportHost(App& app);
  bool signed_in() override;
  Task<std::optional<json::Value>> account() override;
  Result<std::filesystem::path> notes_folder() override;
  std::int64_t now_ms() override;
  Task<import::SummaryAnswer> summarize(std::int64_t note_id) override;
  Task<void> delete_notes(std::vector<store::DeletedNote> rows) override;

 private:
  App& app_;
  std::shared_ptr<const LibraryPorts> library_;
};

// Makes the import's host, its view of the recoveries and the Importer over the store and the
// pages; call once the recoveries exist.
void create_importer(App& app);

// import_state, import_cancel, import_dismiss, import_skip_long, import_resume, import_pick and
// import_accept_long. The bodies reach app.importer when they run; import_pick shows the desk's
// Open dialog. The desk outlives the dispatcher.
void register_import_commands(Dispatcher& dispatcher, App& app, FileDesk& desk);

// The main window's drag-and-drop events, on the event-loop thread.
void on_main_window_drag(App& app, const platform::WindowEvent& event);

}  // namespace vesko::lib
