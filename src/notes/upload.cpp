/*
 * Takes recorded pieces off a queue and sends them to the service one at a time, retrying each
 * until it is accepted, set aside, refused or stopped. upload_pieces runs the queue,
 * put_notes_chunk settles a single piece, and the reporter turns the outcome into changes of the
 * session state. PieceUpload carries the position from piece to piece: the gap between its handled
 * and sent samples is audio the service never received, and that gap moves the service's times
 * back to recording time. Pieces must go strictly in order, because chunk numbers and shifts build
 * on the ones before.
 */
#include "notes/upload.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "notes/note_files.h"
#include "notes/wav_file.h"
#include "records/requests.h"
#include "service/api.h"

namespace vesko::notes {

namespace {

using service::ServiceError;

// Slack for shift lookups: an offset of 29.9999999999 that should be 30 still finds the shift that
// begins at 30.
constexpr double kEpsilon = 1e-9;

std::string seconds_text(std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  return fmt::format("{}s", s);
}

// The peak starts at 1 so the logarithm never sees zero; a silent or empty piece reads about -90
// dBFS. The samples are widened to int because 32768, the size of the lowest sample, doesn't fit
// 16 bits.
double peak_dbfs(std::span<const std::int16_t> piece) {
  int peak = 1;
  for (std::int16_t s : piece) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
}

}  // namespace

double shift_at(const std::vector<TimeShift>& shifts, double t) {
  // Entries are appended as samples_sent grows, so the first hit from the back is the latest one
  // that applies. With {30, 5} and {60, 12}, t = 45 gives 5, t = 60 gives 12 and t = 10 gives 0.
  for (auto it = shifts.rbegin(); it != shifts.rend(); ++it)
    if (it->service_at <= t) return it->shift;
  return 0;
}

// The class decides how long a piece is tried: retry has no limit, server_trouble and other_code
// each count against a limit of their own, and give_up ends the sending. A code not listed here
// falls to other_code, so it can't hold up the queue for long.
PieceErrorClass classify_piece_error(const ServiceError& error) {
  if (error.unauthorized()) return PieceErrorClass::give_up;
  const ErrorBody* body = error.server();
  if (!body) return PieceErrorClass::retry;  // Unreachable
  const std::string& code = body->error;
  if (code == "busy" || code == "rate_limited") return PieceErrorClass::retry;
  if (code == "http" || code == "upstream" || code == "internal")
    return PieceErrorClass::server_trouble;
  if (code == "finished" || code == "not_found" || code == "wrong_chunk" ||
      code == "too_many_sessions" || code == "quota_exceeded" || code == "session_full")
    return PieceErrorClass::give_up;
  return PieceErrorClass::other_code;
}

std::string chunk_refusal_message(const ServiceError& error) {
  if (error.unauthorized()) return "Signed out.";
  if (const ErrorBody* body = error.server()) {
    if (body->error == "session_full") return "This session reached the server's length limit.";
    if (body->error == "quota_exceeded") return "Today's notes allowance is used up.";
  }
  return fmt::format("The server stopped taking the recording ({}).", error.reason());
}

service::ServiceResult<std::pair<Settings, std::string>> signed_in_session(NotesHost& host) {
  auto token = host.token();
  if (!token) return err(ServiceError{service::Unauthorized{"signed out"}});
  return std::pair<Settings, std::string>(host.settings(), std::move(*token));
}

// Without a token no request goes out, and the Unauthorized error is returned as it is.
Task<service::ServiceResult<NotesStarted>> start_notes_session(NotesHost& host, bool recovered) {
  auto session = signed_in_session(host);
  if (!session) co_return err(std::move(session).error());
  const Settings& settings = session->first;
  service::Request r;
  r.method = "POST";
  r.url = service::endpoint(settings.server_url, "/v1/notes");
  r.bearer(session->second);
  r.json(json::write(transcribe_options(settings)));
  if (recovered) r.headers.emplace_back("x-vesko-recovery", "1");
  auto reply = co_await host.http().send(std::move(r));
  co_return service::check_reply<NotesStarted>(reply);
}

Task<PieceOutcome> put_notes_chunk(NotesHost& host, PieceUpload& upload,
                                   std::span<const std::int16_t> piece, const StopToken& stop,
                                   const OnWait& on_wait) {
  // Taken before the counters move, so this is where the piece begins in the recording.
  const double at = static_cast<double>(upload.samples_handled) / kSampleRate;
  const double secs = static_cast<double>(piece.size()) / kSampleRate;
  // A piece below the minimum counts as handled but not as sent. It takes no chunk number, and the
  // gap it leaves goes into the shift of the next accepted piece.
  if (piece.size() < kSmallestPiece) {
    upload.samples_handled += piece.size();
    co_return outcome::TooShort{};
  }
  // Encoded once, outside the loop; each try sends a copy of the same bytes under the same chunk
  // number.
  const auto wav = encode_piece_wav(piece);
  const std::string body(wav.begin(), wav.end());
  auto delay = upload.first_delay;
  // Both counts belong to this piece alone, and a failure of one kind doesn't reset the other.
  std::uint32_t server_trouble = 0;
  std::uint32_t other_codes = 0;

  while (true) {
    if (stop.stop_requested()) co_return outcome::Stopped{};
    // Asked for on every try instead of being kept from the first, so a missing token ends the
    // retries as a refusal.
    auto session = signed_in_session(host);
    std::optional<ServiceError> failure;
    if (!session) {
      failure = std::move(session).error();
    } else {
      service::Request r;
      r.method = "PUT";
      r.url = service::endpoint(
          session->first.server_url,
          fmt::format("/v1/notes/{}/chunks/{}", service::path_segment(upload.session_id),
                      upload.chunk_index));
      r.bearer(session->second);
      r.body = body;
      r.content_type = "audio/wav";
      auto reply = co_await host.http().send(std::move(r));
      auto chunk = service::check_reply<NotesChunk>(reply);
      if (chunk) {
        on_wait(std::nullopt);
        // Worked out before the counters advance. With three pieces of 30 s and the second set
        // aside, the third finds 60 s handled and 30 s sent: the gap is 30, the entry is {30, 30},
        // and a reply at offset 30 moves to 60.
        const double gap =
            static_cast<double>(upload.samples_handled - upload.samples_sent) / kSampleRate;
        const double last = upload.shifts.empty() ? 0.0 : upload.shifts.back().shift;
        if (gap != last)
          upload.shifts.push_back({static_cast<double>(upload.samples_sent) / kSampleRate, gap});
        upload.samples_handled += piece.size();
        upload.samples_sent += piece.size();
        NotesChunk got = std::move(chunk).value();
        // The lookup must follow the push above, or the first piece after a gap would get the old
        // shift.
        got.offset += shift_at(upload.shifts, got.offset + kEpsilon);
        // The number moves only on acceptance, so pieces left out make no hole in the numbering.
        ++upload.chunk_index;
        co_return outcome::Chunk{std::move(got)};
      }
      failure = std::move(chunk).error();
    }

    // A stop that came during the request ends the piece before its failure is counted or shown. A
    // reply that accepted the piece has already been honoured above.
    if (stop.stop_requested()) co_return outcome::Stopped{};
    bool set_aside = false;
    switch (classify_piece_error(*failure)) {
      case PieceErrorClass::retry:
        break;
      case PieceErrorClass::server_trouble:
        // The count goes up before the comparison, so with a limit of 40 the fortieth such failure
        // sets the piece aside without another wait.
        set_aside = ++server_trouble >= upload.server_trouble_limit;
        break;
      case PieceErrorClass::other_code:
        set_aside = ++other_codes >= upload.other_codes_limit;
        break;
      case PieceErrorClass::give_up:
        co_return outcome::Refused{std::move(*failure)};
    }
    if (set_aside) {
      log::warn(kNotesTarget, "notes: piece {} ({:.1f}s at {:.0f}s) set aside after {}",
                upload.chunk_index, secs, at, failure->detail());
      on_wait(std::nullopt);
      // Only the handled count moves; the difference from samples_sent is what later becomes a
      // shift.
      upload.samples_handled += piece.size();
      co_return outcome::SetAside{at, secs};
    }
    log::info(kNotesTarget, "notes: piece {} not taken ({}); trying again in {}",
              upload.chunk_index, failure->detail(), seconds_text(delay));
    on_wait(failure);
    co_await sleep_or_stop(host.clock(), delay, stop);
    // With the default delays the waits run 1, 2, 4, 8, 16, 30, 30 seconds. The next piece starts
    // again from first_delay.
    delay = std::min(delay * 2, upload.longest_delay);
  }
}

Task<bool> forget_server_copy(NotesHost& host, std::string session_id) {
  auto session = signed_in_session(host);
  if (!session) co_return false;
  co_return co_await service::delete_server_copy(host.http(), session->first.server_url,
                                                 session->second, std::move(session_id));
}

void SessionReporter::chunk_received(NotesChunk chunk) {
  notes_.add_chunk(std::move(chunk));
}

void SessionReporter::piece_set_aside(double at, double secs) {
  notes_.change_state([&](NotesState& s) { s.skipped.push_back({at, secs}); });
}

// An error opens or continues an outage and puts up a message; no error closes the outage and
// takes down this reporter's own message.
void SessionReporter::wait_for_service(const std::optional<ServiceError>& error) {
  // A message of the session's own (the length limit, a refusal, the give-up) stays; an answer
  // only takes down the retry message that it answers.
  const std::optional<std::string> answered = std::exchange(retry_message_, std::nullopt);
  std::optional<std::string> message;
  if (error) {
    const Instant now = notes_.host().clock().now();
    bool give_up = false;
    {
      // stopped_mu is taken while unreachable_mu is held. Code that needs both must keep this
      // order, or two threads could deadlock.
      std::lock_guard unreachable(notes_.unreachable_mu);
      // Only the first failure sets the time; later ones must not restart the 30 minutes.
      if (!notes_.unreachable_since) notes_.unreachable_since = now;
      std::optional<Instant> stopped;
      {
        std::lock_guard lock(notes_.stopped_mu);
        stopped = notes_.stopped_at;
      }
      if (stopped) {
        // The time runs from the later of the two moments: out of reach since 10:00 and stopped at
        // 10:20 means giving up at the first failure from 10:50 on. While nothing has been
        // stopped, the waiting has no end.
        const Instant from = std::max(*notes_.unreachable_since, *stopped);
        give_up = now - from >= std::chrono::minutes(30);
      }
    }
    if (give_up) {
      log::warn(kNotesTarget, "notes: the server stayed out of reach; not waiting any longer");
      notes_.stop_waiting();
      // This text isn't stored in retry_message_, so the call that follows a stopped piece leaves
      // it standing.
      message = "Couldn't reach the server for 30 minutes, so Vesko stopped waiting.";
    } else {
      message = fmt::format("Can't send right now ({}). Retrying…", error->reason());
      retry_message_ = message;
    }
  } else {
    std::lock_guard unreachable(notes_.unreachable_mu);
    notes_.unreachable_since.reset();
  }
  // The usual case for an accepted piece: no message was up, so the state isn't touched.
  if (!message && !answered) return;
  notes_.change_state([&](NotesState& s) {
    if (message) {
      // The comparison below makes sure that a message put up by someone else since then survives.
      s.error = message;
    } else if (s.error == answered) {
      s.error.reset();
    }
  });
}

void SessionReporter::piece_refused(const std::string& message) {
  notes_.change_state([&](NotesState& s) {
    s.error = fmt::format(
        "{} Vesko keeps recording on this computer; use Recover on the note afterwards.", message);
  });
}

void SessionReporter::piece_handled() {
  // The recorder counted the piece in before it queued it, so this never goes below zero.
  notes_.pieces_waiting.fetch_sub(1);
}

Task<UploadTally> upload_pieces(NotesHost& host, std::string session_id, Receiver<Piece>& pieces,
                                StopToken stop, PieceReporter& reporter) {
  PieceUpload upload;
  upload.session_id = std::move(session_id);
  UploadTally tally;
  // Once set, this stays set: later pieces are still taken off the queue and counted, but not
  // sent.
  bool refused = false;
  std::uint64_t received = 0;
  const OnWait on_wait = [&reporter](const std::optional<ServiceError>& e) {
    reporter.wait_for_service(e);
  };

  while (true) {
    // The wait for the next piece runs on the pool in short turns, so no worker stays taken
    // for the whole meeting.
    struct Next {
      std::optional<Piece> piece;
      bool closed = false;
    };
    std::optional<Piece> next;
    bool closed = false;
    // A turn that times out brings neither a piece nor a close, and the loop simply takes another
    // turn. A job that fails counts as a closed queue.
    while (!next && !closed) {
      auto job = [&pieces]() -> Next {
        auto got = pieces.recv_for(std::chrono::milliseconds(250));
        if (got) return {std::move(got).value(), false};
        return {std::nullopt, got.error() == RecvError::Closed};
      };
      auto got = co_await blocking(std::move(job));
      if (!got) {
        closed = true;
      } else {
        next = std::move(got->piece);
        closed = got->closed;
      }
    }
    if (!next) break;
    const Piece& piece = *next;
    ++received;
    log::info(kNotesTarget, "notes: piece {}: {:.1f}s, peak {:.0f} dBFS", received,
              static_cast<double>(piece.size()) / kSampleRate, peak_dbfs(piece));

    if (refused || stop.stop_requested()) {
      // Each received piece must be reported as handled exactly once, on this path or after the
      // send, to balance the recorder's count.
      reporter.piece_handled();
      tally.unsent_samples += piece.size();
      upload.samples_handled += piece.size();
      continue;
    }
    auto result = co_await put_notes_chunk(host, upload, piece, stop, on_wait);
    reporter.piece_handled();
    // TooShort has no branch, as put_notes_chunk has already moved the position and there is
    // nothing to report.
    if (auto* chunk = std::get_if<outcome::Chunk>(&result)) {
      reporter.chunk_received(std::move(chunk->chunk));
    } else if (auto* aside = std::get_if<outcome::SetAside>(&result)) {
      tally.set_aside.push_back({aside->at, aside->secs});
      reporter.piece_set_aside(aside->at, aside->secs);
    } else if (std::holds_alternative<outcome::Stopped>(result)) {
      // Nothing is retried any more, so no retry message stays up.
      reporter.wait_for_service(std::nullopt);
      tally.unsent_samples += piece.size();
    } else if (auto* refusal = std::get_if<outcome::Refused>(&result)) {
      log::warn(kNotesTarget, "notes: piece refused: {}", refusal->error.detail());
      tally.unsent_samples += piece.size();
      refused = true;
      reporter.piece_refused(chunk_refusal_message(refusal->error));
    }
  }
  tally.shifts = std::move(upload.shifts);
  tally.samples_handled = upload.samples_handled;
  tally.samples_sent = upload.samples_sent;
  // The index starts at 0 and grows by one per accepted piece, so it doubles as their number.
  tally.pieces_accepted = upload.chunk_index;
  co_return tally;
}

}  // namespace vesko::notes
