// The dictation's ports as the program wires them: the pieces of the audio, service, paste and
// store subsystems behind each.
#include <utility>

#include "audio/beep.h"
#include "base/folders.h"
#include "base/log.h"
#include "dictation/dictation.h"
#include "dictation/paste.h"
#include "platform/front_app.h"
#include "shell/windows.h"
#include "store/entries.h"

namespace vesko {

DictationPorts program_ports(audio::AudioThread audio, std::shared_ptr<service::HttpClient> http,
                             store::History& history, std::function<void()> show_main_window) {
  DictationPorts p;
  p.start_recorder = [audio](std::optional<audio::BlockSender> listener) {
    return audio::audio_thread_call_with(audio, std::move(listener));
  };
  p.stop_recorder = [audio] { return audio::audio_thread_call(audio); };
  p.play_tones = [player = std::make_shared<audio::TonePlayer>()](audio::ToneList tones) {
    player->play(tones);
  };
  p.start_live = [](service::LiveOptions options, service::LiveHooks hooks,
                    OneshotReceiver<std::uint32_t> rate, Receiver<std::vector<float>> blocks) {
    return service::start_live_captions(std::move(options), std::move(hooks), std::move(rate),
                                        std::move(blocks));
  };
  p.http = std::move(http);
  p.show_main_window = std::move(show_main_window);

  std::shared_ptr<platform::FrontAppProbe> front;
  if (auto opened = platform::open_x11_front_app()) {
    front = std::move(*opened);
  } else {
    log::warn("vesko_lib::core", "the application in front can't be told: {}", opened.error());
  }
  p.foreground_app = [front]() -> std::optional<std::string> {
    if (!front) return std::nullopt;
    return shell::foreground_app_path(*front);
  };
  if (front) p.front_window = [front] { return front->front_app(); };
  p.insert_entry = [&history](const store::NewEntry& entry) {
    return store::insert_entry(history, entry);
  };
  p.recordings_folder = []() -> Result<std::filesystem::path> {
    auto data = folders::data_dir();
    if (!data) return err("the data folder can't be found (HOME isn't set)");
    return *data / "recordings";
  };
  return p;
}

}  // namespace vesko
