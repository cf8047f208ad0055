// The program's own ports of a dictation that need nothing of the program's windows: the
// recorder thread, the service's live captions, history.db and the recordings folder.
#include "dictation/ports.h"

#include <utility>

#include "base/folders.h"
#include "base/log.h"

namespace vesko {

Result<std::uint32_t> AudioThreadRecorder::start_recording(
    std::optional<audio::BlockSender> listener) {
  // The listener is moved on to the recorder thread, so no sender stays behind here to keep the
  // captions' feed open.
  return audio::audio_thread_call_with(thread_, std::move(listener));
}

std::optional<audio::Recording> AudioThreadRecorder::stop_recording() {
  return audio::audio_thread_call(thread_);
}

std::shared_ptr<service::LiveStream> ServiceLiveCaptions::start_live(
    service::LiveOptions options, std::shared_ptr<service::LiveTarget> target,
    OneshotReceiver<std::uint32_t> rate, Receiver<std::vector<float>> blocks) {
  // Both receiving ends and the target are handed over whole; this object keeps no state between
  // dictations.
  return service::start_live_captions(std::move(options), std::move(target), std::move(rate),
                                      std::move(blocks));
}

// The warning belongs in the constructor because front_app() is asked again and again and answers
// with nothing each time, without a word in the log.
NoFrontApp::NoFrontApp(std::string_view why) {
  log::warn("vesko_lib::core",
            "the application in front can't be told: {}; the history won't name the application "
            "dictated into, and a dictation's text goes to whatever window is in front when it "
            "ends",
            why);
}

Result<std::int64_t> HistoryRecords::insert_entry(const store::NewEntry& entry) {
  return store::insert_entry(history_, entry);
}

// Only puts the path together: it neither creates the folder nor checks that it exists, so a
// caller about to write there must be ready for it to be missing.
Result<std::filesystem::path> HistoryRecords::recordings_folder() {
  auto data = folders::data_dir();
  if (!data) return err("the data folder can't be found (HOME isn't set)");
  return *data / "recordings";
}

}  // namespace vesko
