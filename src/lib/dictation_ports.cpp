/*
 * Owns the dictation's recorder, tones, captions and records, and hands them out together with
 * itself as the desktop port, so it must outlive the dictation that uses them.
 */
#include "lib/dictation_ports.h"

#include <utility>

#include "base/runtime.h"
#include "shell/windows.h"

namespace vesko::lib {
namespace {

std::unique_ptr<platform::FrontAppProbe> open_front_app() {
  auto opened = platform::open_x11_front_app();
  // A failed open becomes a NoFrontApp carrying the error, so front_ holds a probe either way and
  // is used without a null check.
  if (!opened) return std::make_unique<NoFrontApp>(opened.error());
  return std::move(*opened);
}

}  // namespace

ProgramDictationPorts::ProgramDictationPorts(const platform::WindowRegistry& windows,
                                             service::HttpClient& http, store::History& history)
    : windows_(windows),
      http_(http),
      front_(open_front_app()),
      recorder_(audio::spawn_audio_thread()),
      records_(history) {}

DictationPorts ProgramDictationPorts::ports() {
  return {recorder_, tones_, live_, http_, *this, records_, real_clock()};
}

void ProgramDictationPorts::show_main_window() {
  // Returns before the window is shown; the closure keeps the registry, not this object.
  post_to_main([&windows = windows_] { shell::show_main_window(windows); });
}

std::optional<std::string> ProgramDictationPorts::foreground_app() {
  return shell::foreground_app_path(*front_);
}

std::optional<platform::FrontApp> ProgramDictationPorts::front_window() {
  return front_->front_app();
}

}  // namespace vesko::lib
