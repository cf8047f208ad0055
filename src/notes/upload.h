// Sending a note session's pieces to the service while the meeting runs: opening the session,
// one PUT per piece with its retries, set-asides and refusals, and the mapping of the service's
// times back to the recording's when pieces were left out. Recovery sends a stored recording
// through the same calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/runtime.h"
#include "notes/piece_cutter.h"
#include "notes/session.h"
#include "records/service.h"
#include "records/settings.h"
#include "service/service_error.h"

namespace vesko::notes {

// From the service's time back to the recording's: from `service_at` seconds of received audio
// on, `shift` seconds of recording had never reached the service.
struct TimeShift {
  double service_at = 0;
  double shift = 0;
};

// The shift of the last entry whose service_at is at most t; 0 when none is.
double shift_at(const std::vector<TimeShift>& shifts, double t);

struct PieceUpload {
  std::string session_id;
  std::vector<TimeShift> shifts;
  std::uint64_t samples_handled = 0;
  std::uint64_t samples_sent = 0;
  std::chrono::steady_clock::duration first_delay = std::chrono::seconds(1);
  std::chrono::steady_clock::duration longest_delay = std::chrono::seconds(30);
  std::uint32_t other_codes_limit = 3;
  std::uint32_t server_trouble_limit = 40;
  std::uint64_t chunk_index = 0;
};

namespace outcome {
struct Chunk {
  NotesChunk chunk;  // offset in recording time
};
struct TooShort {};
struct SetAside {
  double at = 0;
  double secs = 0;
};
struct Stopped {};
struct Refused {
  service::ServiceError error;
};
}  // namespace outcome

using PieceOutcome = std::variant<outcome::Chunk, outcome::TooShort, outcome::SetAside,
                                  outcome::Stopped, outcome::Refused>;

enum class PieceErrorClass { retry, server_trouble, other_code, give_up };
PieceErrorClass classify_piece_error(const service::ServiceError& error);

// The sentence shown when a piece is refused for good.
std::string chunk_refusal_message(const service::ServiceError& error);

// The settings and the token of whoever is signed in, or Unauthorized "signed out".
service::ServiceResult<std::pair<Settings, std::string>> signed_in_session(NotesHost& host);

// POST /v1/notes with the transcription options; `recovered` adds x-vesko-recovery: 1.
Task<service::ServiceResult<NotesStarted>> start_notes_session(NotesHost& host, bool recovered);

using OnWait = std::function<void(const std::optional<service::ServiceError>&)>;

// Sends one piece, retrying as its error allows; pieces go strictly one after another.
Task<PieceOutcome> put_notes_chunk(NotesHost& host, PieceUpload& upload,
                                   std::span<const std::int16_t> piece, const StopToken& stop,
                                   const OnWait& on_wait);

// Asks the service to delete the session, when somebody is signed in; failures are logged. True
// once the service holds no copy (deleted, or already gone).
Task<bool> forget_server_copy(NotesHost& host, std::string session_id);

// What the piece phase hands to the save.
struct UploadTally {
  std::vector<TimeShift> shifts;
  std::uint64_t samples_handled = 0;
  std::uint64_t samples_sent = 0;
  std::vector<SkippedSpan> set_aside;
  std::uint64_t pieces_accepted = 0;
  std::uint64_t unsent_samples = 0;
};

// How the piece phase reports to the session state.
class PieceReporter {
 public:
  virtual ~PieceReporter() = default;
  virtual void chunk_received(NotesChunk chunk) = 0;
  virtual void piece_set_aside(double at, double secs) = 0;
  virtual void wait_for_service(const std::optional<service::ServiceError>& error) = 0;
  virtual void piece_refused(const std::string& message) = 0;
  virtual void piece_handled() = 0;
};

// The reporter of a live session, on Notes.
class SessionReporter final : public PieceReporter {
 public:
  explicit SessionReporter(Notes& notes) : notes_(notes) {}
  void chunk_received(NotesChunk chunk) override;
  void piece_set_aside(double at, double secs) override;
  void wait_for_service(const std::optional<service::ServiceError>& error) override;
  void piece_refused(const std::string& message) override;
  void piece_handled() override;

 private:
  Notes& notes_;
  // The "Retrying…" message this reporter put up, the only one a piece's acceptance answers.
  std::optional<std::string> retry_message_;
};

// The piece phase of the session task: sends what the recorder queues until it closes the
// queue. `stop` makes every later piece count as unsent.
Task<UploadTally> upload_pieces(NotesHost& host, std::string session_id, Receiver<Piece>& pieces,
                                StopToken stop, PieceReporter& reporter);

// The session task: the piece phase, then finishing and saving the note.
Task<void> notes_upload_loop(Notes& notes, std::string session_id, std::string file_stem,
                             std::filesystem::path folder, Receiver<Piece> pieces);

}  // namespace vesko::notes
