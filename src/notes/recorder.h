// The thread "notes-writer" of a note session: it writes the capture's blocks to the session's
// WAV file, reports the levels, keeps the length and the notice of the snapshot current,
// stops the session at its limit and cuts the audio into pieces for the upload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audio/capture.h"
#include "base/channel.h"
#include "notes/piece_cutter.h"
#include "notes/session.h"
#include "notes/wav_file.h"

namespace vesko::notes {

struct RecorderInputs {
  // Declared first so it goes last, after the blocks' receiver: its end joins the capture.
  std::unique_ptr<audio::CaptureThreads> capture;
  Receiver<audio::MixedBlock> blocks;
  std::shared_ptr<audio::NoticeSlot> notice;
  std::unique_ptr<SessionWav> wav;  // none: the session records without a file
  Sender<Piece> pieces;
  std::uint64_t limit = 0;  // samples
};

// The session's sentence for a recording `file` that stopped being written, with the system's
// `error` text.
std::string recording_write_error_text(std::string_view file, std::string_view error);

// Returns once the capture has closed its block channel, after the last piece was queued and
// the piece channel released.
void recorder_loop(Notes& notes, RecorderInputs inputs);

}  // namespace vesko::notes
