// What a dictation reaches outside Core, the captions window and where its text goes: the
// recorder, the tones, the live captions, the service, the desktop around it and where its text
// and recordings are kept. Each is a small interface that the program and the tests implement,
// and a dictation is made with every one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/beep.h"
#include "audio/recorder.h"
#include "base/channel.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/front_app.h"
#include "service/http.h"
#include "service/live.h"
#include "store/entries.h"
#include "store/history.h"

namespace vesko {

// The microphone's recorder. Both calls block; the dictation makes them on the blocking pool,
// each stop after the start before it.
class DictationRecorder {
 public:
  virtual ~DictationRecorder() = default;
  // Opens the microphone and records, handing every block to `listener` too (the live
  // captions' feed): the microphone's rate, or a sentence.
  virtual Result<std::uint32_t> start_recording(std::optional<audio::BlockSender> listener) = 0;
  // Closes the microphone and lets the listener go: the recording, none when nothing was
  // recording.
  virtual std::optional<audio::Recording> stop_recording() = 0;
};

// The recorder thread ("vesko-audio"); its last handle to go ends it.
class AudioThreadRecorder final : public DictationRecorder {
 public:
  explicit AudioThreadRecorder(audio::AudioThread thread) : thread_(std::move(thread)) {}
  Result<std::uint32_t> start_recording(std::optional<audio::BlockSender> listener) override;
  std::optional<audio::Recording> stop_recording() override;

 private:
  audio::AudioThread thread_;
};

// Starts the live captions of one dictation; returns at once.
class LiveCaptions {
 public:
  virtual ~LiveCaptions() = default;
  virtual std::shared_ptr<service::LiveStream> start_live(
      service::LiveOptions options, std::shared_ptr<service::LiveTarget> target,
      OneshotReceiver<std::uint32_t> rate, Receiver<std::vector<float>> blocks) = 0;
};

// The service's live stream.
class ServiceLiveCaptions final : public LiveCaptions {
 public:
  std::shared_ptr<service::LiveStream> start_live(service::LiveOptions options,
                                                  std::shared_ptr<service::LiveTarget> target,
                                                  OneshotReceiver<std::uint32_t> rate,
                                                  Receiver<std::vector<float>> blocks) override;
};

// The desktop around a dictation: the program's main window and the application in front.
class DictationDesktop {
 public:
  virtual ~DictationDesktop() = default;
  // Shows the main window, where the user signs in. Any thread; returns at once.
  virtual void show_main_window() = 0;
  // The name of the application in front, for the history. Blocks.
  virtual std::optional<std::string> foreground_app() = 0;
  // The window in front, taken when the key is released: the one the text is meant for.
  // Blocks.
  virtual std::optional<platform::FrontApp> front_window() = 0;
};

// A desktop where the application in front can't be told: never anything in front, so the
// history doesn't name the application and the text is typed into whatever window is in front
// when the dictation ends. Says once, when made, what the user loses.
class NoFrontApp final : public platform::FrontAppProbe {
 public:
  explicit NoFrontApp(std::string_view why);
  std::optional<platform::FrontApp> front_app() override { return std::nullopt; }
};

// Where a dictation's text and recordings are kept.
class DictationRecords {
 public:
  virtual ~DictationRecords() = default;
  // Adds the dictation's row to the history. Blocks.
  virtual Result<std::int64_t> insert_entry(const store::NewEntry& entry) = 0;
  // Where kept clips go; the reason when there is no such folder. Returns at once.
  virtual Result<std::filesystem::path> recordings_folder() = 0;
};

// history.db, and "recordings" in the data folder.
class HistoryRecords final : public DictationRecords {
 public:
  explicit HistoryRecords(store::History& history) : history_(history) {}
  Result<std::int64_t> insert_entry(const store::NewEntry& entry) override;
  Result<std::filesystem::path> recordings_folder() override;

 private:
  store::History& history_;
};

// Everything a dictation is made with besides Core, the captions window, the emitter and the
// outlet. Each must outlive the dictation.
struct DictationPorts {
  DictationRecorder& recorder;
  audio::Tones& tones;
  LiveCaptions& live;
  service::HttpClient& http;
  DictationDesktop& desktop;
  DictationRecords& records;
  Clock& clock;  // the hotkey's debounce and the recording's limit
};

}  // namespace vesko
