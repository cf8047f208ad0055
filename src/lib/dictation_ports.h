// The dictation's ports as the program fills them: the recorder thread on the default
// microphone, the tones, the service's live captions and client, history.db and the recordings
// folder, the main window and the application in front.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/beep.h"
#include "dictation/ports.h"
#include "platform/front_app.h"
#include "platform/window.h"
#include "service/http.h"
#include "store/history.h"

namespace vesko::lib {

class ProgramDictationPorts final : public DictationDesktop {
 public:
  // Opens the recorder thread and a connection of its own to the display; where the
  // application in front can't be told, a NoFrontApp says what the user loses. Each argument
  // outlives this.
  ProgramDictationPorts(const platform::WindowRegistry& windows, service::HttpClient& http,
                        store::History& history);

  DictationPorts ports();

  void show_main_window() override;
  std::optional<std::string> foreground_app() override;
  std::optional<platform::FrontApp> front_window() override;

 private:
  const platform::WindowRegistry& windows_;
  service::HttpClient& http_;
  std::unique_ptr<platform::FrontAppProbe> front_;
  AudioThreadRecorder recorder_;
  audio::TonePlayer tones_;
  ServiceLiveCaptions live_;
  HistoryRecords records_;
};

}  // namespace vesko::lib
