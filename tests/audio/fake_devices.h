// A device layer the tests drive by hand: which devices exist, what their configurations are,
// which opens fail, and the data and errors the open streams deliver.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices.h"

namespace vesko::audio::testing {

struct FakeOpen {
  bool loopback = false;
  bool playback = false;
  StreamConfig config;
  RecordSink* input = nullptr;  // while the stream is there
  PlaybackSource* output = nullptr;
  std::vector<std::byte> played;  // what a playback stream's finish took from its source
  bool alive = true;
};

class FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<std::mutex> mu, FakeOpen* open, Status start_result,
             std::size_t playback_bytes = 0)
      : mu_(std::move(mu)),
        open_(open),
        start_result_(std::move(start_result)),
        playback_bytes_(playback_bytes) {}
  ~FakeStream() override {
    // Like a real stream, nothing reaches its sink or source once it is gone.
    std::lock_guard lock(*mu_);
    open_->alive = false;
    open_->input = nullptr;
    open_->output = nullptr;
  }
  Status start() override { return start_result_; }
  // Plays `playback_bytes` from the source at once, as the server takes a short list whole.
  void finish(double) override {
    std::lock_guard lock(*mu_);
    if (!open_->output) return;
    open_->played.resize(playback_bytes_);
    open_->output->fill(open_->played);
  }

 private:
  std::shared_ptr<std::mutex> mu_;
  FakeOpen* open_;
  Status start_result_;
  std::size_t playback_bytes_;
};

class FakeDevices final : public DeviceLayer {
 public:
  FakeDevices() {
    mic = Device{"mic0", "Desk microphone"};
    speakers = Device{"spk0", "Speakers"};
  }

  // Set up before use (or under lock()).
  std::optional<Device> mic;
  std::optional<Device> speakers;
  Result<StreamConfig> mic_config = StreamConfig{48000, 2, SampleFormat::S16, "s16le"};
  Result<StreamConfig> speaker_config = StreamConfig{48000, 2, SampleFormat::F32, "float32le"};
  std::optional<std::string> build_error;       // for every build while set
  std::optional<std::string> input_errors[2];   // for microphone or loopback builds
  std::function<void(bool loopback)> on_build;  // told of every input build
  Status start_result;
  std::size_t playback_bytes = 0;  // what a playback stream's finish plays

  std::unique_lock<std::mutex> lock() { return std::unique_lock(*mu_); }

  std::optional<Device> default_input() override {
    std::lock_guard l(*mu_);
    return mic;
  }
  std::optional<Device> default_output() override {
    std::lock_guard l(*mu_);
    return speakers;
  }
  Result<StreamConfig> input_config(const Device&) override {
    std::lock_guard l(*mu_);
    return mic_config;
  }
  Result<StreamConfig> output_config(const Device&) override {
    std::lock_guard l(*mu_);
    return speaker_config;
  }
  Result<std::unique_ptr<Stream>> build_input(const Device&, bool loopback,
                                              const StreamConfig& config,
                                              RecordSink& sink) override {
    std::lock_guard l(*mu_);
    ++builds[loopback ? 1 : 0];
    if (on_build) on_build(loopback);
    if (build_error) return err(*build_error);
    if (input_errors[loopback ? 1 : 0]) return err(*input_errors[loopback ? 1 : 0]);
    auto& open = opens.emplace_back(std::make_unique<FakeOpen>());
    open->loopback = loopback;
    open->config = config;
    open->input = &sink;
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(mu_, open.get(), start_result));
  }
  Result<std::unique_ptr<Stream>> build_output(const Device&, const StreamConfig& config,
                                               PlaybackSource& source) override {
    std::lock_guard l(*mu_);
    if (build_error) return err(*build_error);
    auto& open = opens.emplace_back(std::make_unique<FakeOpen>());
    open->playback = true;
    open->config = config;
    open->output = &source;
    return std::unique_ptr<Stream>(
        std::make_unique<FakeStream>(mu_, open.get(), start_result, playback_bytes));
  }

  // The newest live stream of that kind, or null.
  FakeOpen* live(bool loopback) {
    std::lock_guard l(*mu_);
    for (auto it = opens.rbegin(); it != opens.rend(); ++it) {
      if ((*it)->loopback == loopback && (*it)->alive && !(*it)->playback) return it->get();
    }
    return nullptr;
  }

  // Delivers interleaved 16-bit frames to a live input stream, as the device thread would.
  static void deliver(FakeOpen* open, const std::vector<std::int16_t>& samples,
                      double captured_at) {
    std::vector<std::byte> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    open->input->data(bytes, captured_at);
  }

  int builds[2] = {0, 0};  // microphone, loopback
  std::vector<std::unique_ptr<FakeOpen>> opens;

 private:
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
};

}  // namespace vesko::audio::testing
