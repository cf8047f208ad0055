/*
 * Serves the voices panel and lends the voice functions of notes to the note session and the
 * library commands. The panel's own commands are coroutines that read their arguments, do the
 * store work through blocking(), and answer once it is done. Confirm and dismiss go through the
 * shared store_command instead. Where a change can alter what the library shows, library_changed
 * is emitted before the answer.
 */
#include "lib/commands_voices.h"

#include "base/log.h"
#include "lib/commands_common.h"
#include "notes/voices.h"
#include "notes/voices_panel.h"

namespace vesko::lib {

namespace {

Task<void> voices_info(App& app, Call, Reply reply) {
  const bool enabled = app.core->clone_settings().recognize_voices;
  store::History& history = *app.history;
  auto list = [&history] { return notes::list_named_voices(history); };
  auto people = co_await blocking(std::move(list));
  if (!people) co_return reply.fail(people.error());
  reply.ok(PeopleView{enabled, std::move(*people)});
}

Task<void> voices_forget(App& app, Call call, Reply reply) {
  auto name = call.args.get<std::string>("name");
  // A missing or null name is refused here, before any store work is queued.
  if (!name) co_return reply.fail(name.error());
  store::History& history = *app.history;
  auto forget = [&history, name = *name] { return notes::voices_forget_body(history, name); };
  auto forgotten = co_await blocking(std::move(forget));
  if (!forgotten) co_return reply.fail(forgotten.error());
  // Reached only after the store work succeeded, so a failed forget leaves the pages' view alone.
  app.emitter->emit(events::library_changed);
  reply.null();
}

Task<void> voices_set_enabled(App& app, Call call, Reply reply) {
  auto enabled = call.args.get<bool>("enabled");
  if (!enabled) co_return reply.fail(enabled.error());
  store::History& history = *app.history;
  Core& core = *app.core;
  auto set = [&history, &core, on = *enabled] {
    // The setting is written through a callback, so set_voice_recognition decides when it changes
    // in relation to the stored voices.
    return notes::set_voice_recognition(
        history, [&core](bool value) { return core.set_recognize_voices(value); }, on);
  };
  auto done = co_await blocking(std::move(set));
  if (!done) co_return reply.fail(done.error());
  // Only switching off tells the pages to reload, since that is the direction that deletes voices.
  if (!*enabled) {
    log::info(notes::kVoicesTarget, "voices: recognition off, every voice deleted");
    app.emitter->emit(events::library_changed);
  }
  reply.null();
}

template <class Body>
TaskBody bind(App& app, Body body) {
  // A plain lambda, not a coroutine: the body takes its Call and Reply by value into its own
  // frame, so a suspended command doesn't depend on this closure. The App is captured by reference
  // and must outlive the registration.
  return [&app, body](Call call, Reply reply) { return body(app, std::move(call), reply); };
}

}  // namespace

void register_voices_commands(Dispatcher& dispatcher, App& app) {
  dispatcher.as_task("voices_info", bind(app, voices_info));
  // A change to one speaker of a note, answered with the note.
  dispatcher.as_task("voices_confirm", store_command<std::int64_t, std::string>(
                                           app, {"id", "speaker"}, notes::voices_confirm));
  dispatcher.as_task("voices_dismiss", store_command<std::int64_t, std::string>(
                                           app, {"id", "speaker"}, notes::voices_dismiss));
  dispatcher.as_task("voices_forget", bind(app, voices_forget));
  dispatcher.as_task("voices_set_enabled", bind(app, voices_set_enabled));
}

Result<std::vector<notes::VoiceMatch>> AppVoiceNaming::recognize_voices(
    const std::vector<SpeakerVoice>& voices, std::optional<std::int64_t> note_id) {
  return notes::recognize_note_voices(history_, voices, note_id);
}

void AppVoiceNaming::apply_voice_names(const std::vector<notes::VoiceMatch>& matches,
                                       std::vector<Segment>& segments,
                                       std::optional<NoteSummary>& summary) {
  // The optional itself is passed by address, so a note without a summary hands over an empty
  // optional, not a null pointer.
  notes::apply_recognized_names(matches, segments, &summary);
}

Status AppVoiceNaming::keep_voices(std::int64_t note_id, const std::vector<SpeakerVoice>& voices,
                                   const std::vector<notes::VoiceMatch>& matches) {
  // The setting is read when the callback is called, not when the session began, so recognition
  // switched off in the meantime is seen.
  return notes::keep_note_voices(history_, note_id, voices, matches,
                                 [this] { return core_.clone_settings().recognize_voices; });
}

store::VoiceRename voice_rename() {
  // The caller supplies the database handle, so the voice rename runs on the same connection as
  // the caller's own work.
  return
      [](sqlite3* db, std::int64_t note_id, const std::string& from, const std::string& to,
         std::int64_t now_ms) { return notes::rename_note_voice(db, note_id, from, to, now_ms); };
}

void start_voice_sweeper(App& app) {
  notes::spawn_voice_sweeper(*app.history, *app.emitter);
}

}  // namespace vesko::lib
