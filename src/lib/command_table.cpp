/*
 * Turns the grouped list of page commands into a table sorted by length and then by bytes, and
 * finds names in it by binary search. The sorting and the checks run at compile time, so a
 * malformed table stops the build and nothing has to be set up at start. One comparison,
 * shorter_or_before, serves the sort, the check and the search; if they disagreed on the order,
 * lookups would miss names. A position given by the lookup is an index into the same table that
 * command_table() shows.
 */
#include "lib/command_table.h"

#include <algorithm>
#include <array>

namespace vesko::lib {

namespace {

// Length decides before spelling: "logout" (6 bytes) sorts before "ask_run" (7 bytes) although 'a'
// comes before 'l'. Only names of equal length are compared byte by byte, as "login" and "usage"
// are. `runs` takes no part, so two entries with one name are equal here even if they run in
// different places.
constexpr bool shorter_or_before(const CommandName& a, const CommandName& b) {
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// The letter in a row decides which thread the body occupies. A body that may wait for the store
// belongs under T, since under M it would hold up the event loop until it is done.
constexpr Runs M = Runs::main_thread;
constexpr Runs T = Runs::task;
constexpr Runs D = Runs::dispatcher;

// Kept here in the groups the pages think in; sorted once, at compile time, for the lookup.
constexpr std::array kGrouped{
    // Account and settings.
    CommandName{"get_state", T},
    CommandName{"set_setup_done", T},
    CommandName{"set_appearance", T},
    CommandName{"get_appearance", M},
    CommandName{"permissions", M},
    CommandName{"request_permission", M},
    CommandName{"show_main", M},
    CommandName{"ui_active", M},
    CommandName{"tray_shown", M},
    CommandName{"quit_app", M},
    CommandName{"login", T},
    CommandName{"login_google", T},
    CommandName{"logout", T},
    CommandName{"google_available", T},
    CommandName{"usage", T},
    CommandName{"save_settings", T},
    CommandName{"pause_hotkey", T},
    CommandName{"copy_text", T},
    CommandName{"dictation_resend", T},
    CommandName{"configure_hotkeys", D},
    CommandName{"login_google_cancel", D},
    // Note session.
    CommandName{"notes_state", M},
    CommandName{"notes_reset", M},
    CommandName{"notes_stop_waiting", M},
    CommandName{"notes_bookmark", M},
    CommandName{"notes_open", T},
    CommandName{"notes_set_keep_audio", T},
    CommandName{"notes_start", T},
    CommandName{"notes_sources", T},
    CommandName{"note_audio_url", T},
    CommandName{"notes_stop", D},
    // Pill.
    CommandName{"pill_set_shown", T},
    CommandName{"pill_drag", M},
    CommandName{"pill_hide", M},
    CommandName{"pill_reset", M},
    // Captions card.
    CommandName{"overlay_clickable", M},
    CommandName{"overlay_hold", M},
    // Library.
    CommandName{"library_list", T},
    CommandName{"library_get", T},
    CommandName{"library_tags", T},
    CommandName{"library_update", T},
    CommandName{"library_rename", T},
    CommandName{"library_delete", T},
    CommandName{"library_delete_before", T},
    CommandName{"library_count_before", T},
    CommandName{"library_delete_recording", T},
    CommandName{"note_export", T},
    CommandName{"note_render", T},
    CommandName{"note_email", T},
    CommandName{"save_export", T},
    // Dictation history.
    CommandName{"history_search", T},
    CommandName{"history_count", T},
    CommandName{"history_count_before", T},
    CommandName{"history_delete", T},
    CommandName{"history_delete_before", T},
    // Bookmarks.
    CommandName{"bookmark_add", T},
    CommandName{"bookmark_rename", T},
    CommandName{"bookmark_delete", T},
    // To-dos.
    CommandName{"todo_add", T},
    CommandName{"todo_remove", T},
    CommandName{"todo_set_done", T},
    CommandName{"todo_list", T},
    CommandName{"todo_open_count", T},
    // Search, questions and summaries.
    CommandName{"ask_cancel", M},
    CommandName{"summary_batch_stop", M},
    CommandName{"search_days", T},
    CommandName{"search_all", T},
    CommandName{"ask_run", T},
    CommandName{"ask_suggestions", T},
    CommandName{"summary_write", T},
    CommandName{"summary_restyle", T},
    CommandName{"summary_state", T},
    CommandName{"summary_batch_start", T},
    // Voices.
    CommandName{"voices_info", T},
    CommandName{"voices_confirm", T},
    CommandName{"voices_dismiss", T},
    CommandName{"voices_forget", T},
    CommandName{"voices_set_enabled", T},
    // Import.
    // The two that read or empty the stored queue wait for the store, which a layout update
    // may hold for long: never on the event-loop thread.
    CommandName{"import_state", T},
    CommandName{"import_cancel", T},
    CommandName{"import_resume", M},
    CommandName{"import_dismiss", M},
    CommandName{"import_skip_long", M},
    CommandName{"import_pick", T},
    CommandName{"import_accept_long", T},
    // Recovery.
    CommandName{"recover_start", T},  // reads and marks the note
    CommandName{"recover_cancel", M},
    CommandName{"recover_all", T},
    CommandName{"recover_pending", T},
    // Updates.
    CommandName{"update_state", M},
    CommandName{"update_now", M},
    CommandName{"update_later", M},
    CommandName{"whats_new", M},
    CommandName{"whats_new_dismiss", T},
    CommandName{"update_open_notes", D},
    CommandName{"came_back_after_update", D},
    // AI tools server.
    CommandName{"mcp_info", M},
    CommandName{"mcp_set_enabled", T},
    CommandName{"dictation_discard", T},
    CommandName{"dictation_failed_list", T},
};

// Takes the table by value, so the copy is sorted and kGrouped keeps its reading order. The size
// comes from kGrouped, so a new row needs no change here.
constexpr auto sorted(std::array<CommandName, kGrouped.size()> table) {
  std::sort(table.begin(), table.end(), shorter_or_before);
  return table;
}

constexpr auto kTable = sorted(kGrouped);

// Checks what find_command relies on: each name lies within the length bounds, and each entry
// sorts strictly after the one before it. A name outside the bounds would be refused by the lookup
// before the search even began.
constexpr bool well_formed(const decltype(kTable)& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto n = table[i].name.size();
    if (n < kShortestCommand || n > kLongestCommand) return false;
    // The comparison is strict, so two equal neighbours fail it. After sorting, equal names are
    // always neighbours, which makes this one pass enough to find a repeat.
    if (i > 0 && !shorter_or_before(table[i - 1], table[i])) return false;  // a name twice
  }
  return true;
}
// Adding or removing a command means changing kCommandCount too, and a name shorter or longer than
// the present bounds means moving kShortestCommand or kLongestCommand.
static_assert(kTable.size() == kCommandCount && well_formed(kTable));

}  // namespace

// The span points at a constant with static storage, so callers may keep it for the whole run.
std::span<const CommandName> command_table() {
  return kTable;
}

std::optional<std::size_t> find_command(std::string_view name) {
  // Cheap refusal before the search: "quit" has 4 bytes and ends here.
  if (name.size() < kShortestCommand || name.size() > kLongestCommand) return std::nullopt;
  // The search compares whole entries, so the name is wrapped in one. Its Runs value is a filler
  // that the comparison doesn't read.
  const CommandName probe{name, Runs::task};
  auto it = std::lower_bound(kTable.begin(), kTable.end(), probe, shorter_or_before);
  // lower_bound gives the first entry not sorted before the name, which need not be a match:
  // "logins" lands on "logout" and is refused by the comparison. A 24-byte name sorting after the
  // last entry lands on the end, so that test must come first.
  if (it == kTable.end() || it->name != name) return std::nullopt;
  return static_cast<std::size_t>(it - kTable.begin());
}

}  // namespace vesko::lib
