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
class AppVoiceNaming final : public notes::VoiceNaming {
 public:
  AppVoiceNaming(store::History& history, Core& core) : history_(history), core_(core) {}
  Result<std::vector<notes::VoiceMatch>> recognize_voices(
      const std::vector<SpeakerVoice>& voices, std::optional<std::int64_t> note_id) override;
  void apply_voice_names(const std::vector<notes::VoiceMatch>& matches,
                         std::vector<Segment>& segments,
                         std::optional<NoteSummary>& summary) override;
  Status keep_voices(std::int64_t note_id, const std::vector<SpeakerVoice>& voices,
                     const std::vector<notes::VoiceMatch>& matches) override;

 private:
  store::History& history_;
  Core& core_;
};

// The voice part of a speaker rename, for the library commands.
store::VoiceRename voice_rename();

// The sweeper thread of unnamed voices; call once the store and the emitter exist.
void start_voice_sweeper(App& app);

}  // namespace vesko::lib
