// The voices panel's commands (list, confirm, dismiss, forget, switch recognition), the voice
// parts a finished note session calls, and the voice sweeper started at start-up.
#pragma once

#include "lib/app.h"
#include "lib/dispatch.h"
#include "notes/session.h"
#include "store/note_edits.h"

namespace vesko::lib {

// voices_info, voices_confirm, voices_dismiss, voices_forget, voices_set_enabled.
void register_voices_commands(Dispatcher& dispatcher, App& app);

// Speaker naming by voice for the note session: recognition against the stored voiceprints,
// the names given to the transcript and summary, and the voices kept after the save.
notes::NotesHooks with_voice_hooks(App& app, notes::NotesHooks hooks);

// The voice part of a speaker rename, for the library commands.
store::VoiceRename voice_rename();

// The sweeper thread of unnamed voices; call once the store and the emitter exist.
void start_voice_sweeper(App& app);

}  // namespace vesko::lib
