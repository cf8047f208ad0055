// The two sources of a note session: the default microphone and the computer's own audio (a
// record stream on the default output device). The thread "notes-devices" opens them, watches
// them for the whole session, drops a source whose device went away and tries to get it back
// (after 1 s, then every 5 s), and keeps a one-sentence notice of what is and isn't being
// recorded. Their samples travel, placed on the session's timeline, to the capture mixer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/devices.h"
#include "audio/mixer.h"
#include "base/channel.h"
#include "base/result.h"
#include "base/stop.h"
#include "records/replies.h"

namespace vesko::audio {

// The current notice of a session, read by the note session and written by "notes-devices".
class NoticeSlot {
 public:
  void set(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;  // a leaf: held for the copy in or out
  std::optional<std::string> text_;
};

// The capture's two threads, "notes-devices" and "notes-mixer". Letting go of them stops the
// capture and joins both: the note session's writer does so once the blocks have ended, when
// both have ended already. `stop` is the devices thread's, under the session's stop.
class CaptureThreads {
 public:
  CaptureThreads(StopSource stop, std::thread devices)
      : stop_(std::move(stop)), devices_(std::move(devices)) {}
  ~CaptureThreads();
  CaptureThreads(const CaptureThreads&) = delete;
  CaptureThreads& operator=(const CaptureThreads&) = delete;

  void set_mixer(std::thread mixer) { mixer_ = std::move(mixer); }

 private:
  StopSource stop_;
  std::thread devices_;
  std::thread mixer_;
};

struct CaptureSession {
  StopSource stop;  // stop it to end the capture
  std::shared_ptr<NoticeSlot> notice;
  bool microphone_started = false;
  bool computer_started = false;
  Receiver<MixedBlock> blocks;  // ends once the capture has stopped and the mixer drained
  // None where a test stands in for the devices.
  std::unique_ptr<CaptureThreads> threads = nullptr;
};

// Time as the supervision sees it; tests move it by hand.
class CaptureClock {
 public:
  virtual ~CaptureClock() = default;
  // Monotonic seconds: the clock of the devices' capture instants.
  virtual double now() { return monotonic_seconds(); }
  virtual void sleep(double seconds);
};

struct CaptureOptions {
  DeviceLayer* devices = &pulse_devices();
  std::shared_ptr<CaptureClock> clock = std::make_shared<CaptureClock>();
};

// The default input device's name; "Microphone" when it has none; nothing without a device.
std::optional<std::string> default_microphone_name(DeviceLayer& devices = pulse_devices());

// What a note session could record here. Blocks: call on a blocking worker.
CaptureSupport probe_capture_sources(DeviceLayer& devices = pulse_devices());

// Opens the sources the probe found and starts the mixer; blocks until both have been tried.
Result<CaptureSession> start_capture(const CaptureSupport& support, CaptureOptions options = {});

std::optional<std::string> capture_notice(const CaptureSession& session);
void set_capture_notice(NoticeSlot& slot, std::optional<std::string> text);

// The notice while a source is lost, from the loss texts and which streams run; nothing when
// no source is lost.
std::optional<std::string> stall_notice(const std::optional<std::string>& microphone_loss,
                                        const std::optional<std::string>& computer_loss,
                                        bool microphone_running, bool computer_running);

// The start notice of a microphone that couldn't be opened: a full sentence is kept whole.
std::string microphone_start_notice(const std::string& error);

}  // namespace vesko::audio
