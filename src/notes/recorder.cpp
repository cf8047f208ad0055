/*
 * Consumes the capture's blocks until their channel closes. Each block goes to the WAV file, if
 * there is one, then its levels are sent out and its samples pass through piece_cutter, whose
 * pieces are queued for the upload. A failed write gives up the file but not the session. After
 * the last block the rest of the buffer is queued, the file is finished and the piece channel is
 * closed, in that order.
 */
#include "notes/recorder.h"

#include <filesystem>

#include "base/atomic_file.h"
#include "base/log.h"
#include "notes/note_files.h"

namespace vesko::notes {

namespace {

void report_write_failure(Notes& notes, std::string_view error) {
  notes.recording_failed.store(true);
  notes.change_state([&](NotesState& s) {
    const std::string file =
        s.audio_path ? std::filesystem::path(*s.audio_path).filename().string() : std::string();
    s.write_error = recording_write_error_text(file, error);
  });
}

void queue_piece(Notes& notes, const Sender<Piece>& pieces, Piece piece) {
  // Counted before the send, so the count already includes the piece when the receiver gets it.
  notes.pieces_waiting.fetch_add(1);
  // A closed channel means the upload task has ended; the piece stays in the recording.
  (void)pieces.send(std::move(piece));
}

}  // namespace

std::string recording_write_error_text(std::string_view file, std::string_view error) {
  const std::optional<int> errnum = error_number_of(error);
  const bool full = errnum && (*errnum == ENOSPC || *errnum == EDQUOT);
  return fmt::format(
      "Vesko couldn't write the recording \"{}\": {}. The meeting is still being transcribed, "
      "but there will be no recording to recover from.{}",
      file, os_failure_reason(error), full ? " Free some disk space before the next meeting." : "");
}

void recorder_loop(Notes& notes, RecorderInputs inputs) {
  std::unique_ptr<SessionWav> wav = std::move(inputs.wav);
  std::vector<std::int16_t> buffer;
  std::uint64_t total = 0;
  std::uint64_t index = 0;
  shell::Emitter& emitter = notes.host().emitter();

  while (auto block = inputs.blocks.recv()) {
    if (wav) {
      // After a failure wav is null, so later blocks and the finish below skip the file and the
      // failure is reported once.
      if (auto written = wav->write(block->samples); !written) {
        log::warn(kNotesTarget, "notes: writing the recording: {}", written.error());
        (void)wav->finish();
        wav.reset();
        report_write_failure(notes, written.error());
      } else if (index % 100 == 99) {
        (void)wav->flush();
      }
    }
    emitter.emit(events::notes_level, NotesLevels{block->mic_level, block->computer_level});
    total += block->samples.size();
    notes.samples_written.store(total);

    for (auto& piece : piece_cutter(buffer, block->samples))
      queue_piece(notes, inputs.pieces, std::move(piece));

    // Blocks 0, 10, 20 and so on refresh the snapshot; the levels event above goes out for each
    // block.
    if (index % 10 == 0) {
      auto notice = inputs.notice ? inputs.notice->get() : std::nullopt;
      notes.clock_tick(static_cast<double>(total) / kSampleRate, std::move(notice),
                       NotesLevels{block->mic_level, block->computer_level});
    }
    // This doesn't leave the loop: blocks are still written and cut until the channel closes. A
    // limit left at 0 is reached with the first block.
    if (total >= inputs.limit) {
      log::info(kNotesTarget, "notes: reached the session limit");
      notes.change_state([](NotesState& s) {
        s.error =
            fmt::format("Stopped at the {} limit for one session. Start another to keep going.",
                        format_length(s.max_seconds));
      });
      stop_notes(notes);
    }
    ++index;
  }

  // A rest below 4,000 samples (0.25 s) isn't queued.
  if (buffer.size() >= kSmallestPiece) queue_piece(notes, inputs.pieces, std::move(buffer));
  if (wav) {
    if (auto finished = wav->finish(); !finished) {
      log::warn(kNotesTarget, "notes: finishing the recording: {}", finished.error());
      report_write_failure(notes, finished.error());
    }
    wav.reset();
  }
  // Set before the sender is dropped, so an upload task that finds the channel closed already
  // reads true here.
  notes.recorder_done.store(true);
  notes.change_state([&](NotesState& s) { s.seconds = static_cast<double>(total) / kSampleRate; });
  // Dropping the sender closes the channel: the upload task sees that no piece follows.
  { Sender<Piece> last = std::move(inputs.pieces); }
}

}  // namespace vesko::notes
