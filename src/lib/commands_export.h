// The commands by which a note leaves the program: saved to a file the user picks, rendered as
// text for the clipboard, or handed to the e-mail application as a subject line; and the save
// of a text a page built itself. Each may hide personal data first and says how much it hid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/file_desk.h"
#include "notes/note_export.h"
#include "records/replies.h"

namespace vesko::lib {

inline constexpr std::string_view kNoTimesText =
    "This note has no times (the file it came from had none), so it can't be exported as "
    "subtitles.";

// Registers note_export, note_render, note_email and save_export. The Save dialog, the folders
// it starts in and the e-mail application are the desk's; it outlives the dispatcher.
void register_export_commands(Dispatcher& dispatcher, App& app, FileDesk& desk);

// "mailto:?subject=" and the subject, every byte but letters, digits and "-._~" as %XX.
std::string mailto_link(std::string_view subject);

// Loads the note and renders it; refuses subtitles for a note whose segments have no times.
Task<Result<notes::ExportResult>> render_note(App& app, std::int64_t id, Format format,
                                              bool redact);

}  // namespace vesko::lib
