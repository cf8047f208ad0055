// The commands by which a note leaves the program: saved to a file the user picks, rendered as
// text for the clipboard, or handed to the e-mail application as a subject line; and the save
// of a text a page built itself. Each may hide personal data first and says how much it hid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "notes/export_file.h"
#include "notes/note_export.h"
#include "platform/save_dialog.h"
#include "records/replies.h"

namespace vesko::lib {

inline constexpr std::string_view kNoTimesText =
    "This note has no times (the file it came from had none), so it can't be exported as "
    "subtitles.";

// What the commands reach outside the store; unset members take the program's own.
struct ExportHooks {
  // The desktop's Save dialog, shown over the main window. Default: the system's.
  std::shared_ptr<platform::SaveDialog> dialog;
  // Runs a step on the event-loop thread, where the dialog lives. Default: post_to_main.
  std::function<void(std::function<void()>)> on_main;
  // Where the dialog starts. Default: Downloads, else the home folder.
  std::function<notes::ExportFolders()> folders;
  // Hands a link to the system. Default: the application's opener.
  std::function<Status(std::string_view)> open_with_system;
};

// Registers note_export, note_render, note_email and save_export.
void register_export_commands(Dispatcher& dispatcher, App& app, ExportHooks hooks);
void register_export_commands(Dispatcher& dispatcher, App& app);

// "mailto:?subject=" and the subject, every byte but letters, digits and "-._~" as %XX.
std::string mailto_link(std::string_view subject);

// Loads the note and renders it; refuses subtitles for a note whose segments have no times.
Task<Result<notes::ExportResult>> render_note(App& app, std::int64_t id, Format format,
                                              bool redact);

}  // namespace vesko::lib
