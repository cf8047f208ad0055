// A stand-in for the maker's service, for tests and for trying the program by hand. It speaks
// the service's HTTP and WebSocket API on 127.0.0.1, on a thread of its own (tests may block):
//
//   /auth/login, /auth/logout, /auth/google/config, /auth/google, /v1/me, /v1/transcribe,
//   /v1/notes (start), /v1/notes/{id}/chunks/{n}, /v1/notes/{id}/finish, /v1/notes/{id}
//   (status and delete), /v1/notes/summarize, /v1/ask, the live-captions stream /v1/stream,
//   and the update site: /download/latest.json, the downloads it names, /download/releases/.
//
// Every request is answered, in this order, by
//   1. a reply queued for its method and path (used once each, in the order queued),
//   2. the standing reply set for them,
//   3. the stand-in's own service: a small model of the real one, with accounts, tokens, note
//      sessions, quotas and an update site (see "The service itself" below),
//   4. 404 with the error body {"error":"not_found",...}.
// Every request is logged before it is answered, with its headers, body and form parts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vesko::standin {

// ---- Scripted replies -----------------------------------------------------------------------

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // further header lines
  std::chrono::milliseconds delay{0};  // before anything is answered (or dropped)
  // Close the connection without an answer. A client may send the request again on a new
  // connection (libcurl does when a reused connection closes unanswered): drop as a standing
  // reply, or queue one drop per attempt.
  bool drop = false;
  bool cut_body = false;      // status line and the full Content-Length, then half the body
  bool chunked = false;       // the body without a Content-Length, in chunks
  bool from_service = false;  // after the delay, answer as the stand-in's service would

  static Reply json(int status, std::string body);
  // {"error": code, "message": message} and, when given, "expected".
  static Reply error(int status, std::string_view code, std::string_view message,
                     std::optional<std::int64_t> expected = std::nullopt);
  static Reply html(int status, std::string body);
  static Reply dropped(std::chrono::milliseconds after = std::chrono::milliseconds(0));
  // The service's own answer, `delay` late: a slow service with everything else real.
  static Reply late(std::chrono::milliseconds delay);
  // A redirect to `location` (no body).
  static Reply redirect(int status, std::string location);
};

// ---- The request log ------------------------------------------------------------------------

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // "" when the part named none
  std::string data;
};

struct Logged {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // without the query, not decoded
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::vector<FormPart> parts;  // the parts of a multipart body, in order

  // The value of a header, or "" when it was not sent.
  std::string header(std::string_view name) const;
  // A query parameter, decoded ("+" is a space), or nullopt.
  std::optional<std::string> query(std::string_view name) const;
  // The first form part of that name, or nullptr.
  const FormPart* part(std::string_view name) const;
  // The body read as JSON; null when it isn't JSON.
  json::Value json() const;
};

// ---- The live-captions stream ---------------------------------------------------------------

// How /v1/stream behaves. Frames are sent as text.
struct StreamScript {
  // Answer like the service: refuse the upgrade (401) without a usable token, an error frame
  // when the first frame isn't a start message, one "partial" after every audio frame (the
  // committed text grows by a word per second of audio), and on the stop frame a "final"
  // carrying the transcript (see transcript()). The fields below are then not used.
  bool service = false;
  std::optional<int> refuse_status;   // answer the upgrade with this HTTP status instead
  std::vector<std::string> on_start;  // after the first text frame
  std::vector<std::string> on_audio;  // after the first binary frame
  std::vector<std::string> on_stop;   // after {"type":"stop"}
  bool close_after_stop = false;      // then close the stream
  std::chrono::milliseconds handshake_delay{0};
  // After the first text frame and its answers, read nothing more, with the socket's receive
  // buffer made small: the program's sends then fill the buffers and stop completing.
  bool stop_reading_after_start = false;
};

struct StreamFrame {
  bool text = false;
  std::string data;
};

struct StreamLog {
  std::string authorization;
  std::vector<StreamFrame> frames;  // what the program sent, in order
  bool ended = false;               // the program closed or reset the connection
};

// ---- The service itself ---------------------------------------------------------------------

// The account that exists from the start.
inline constexpr std::string_view kUsername = "ana";
inline constexpr std::string_view kPassword = "open sesame";

// Google sign-in as the stand-in offers it. The consent step happens in the test's browser
// stand-in through google_consent(); the code it hands out is exchanged at /auth/google, where
// the code verifier is checked against the challenge of the consent address.
struct GoogleScript {
  bool enabled = true;
  std::string client_id = "standin-desktop-client";
  std::string auth_url = "https://accounts.standin.invalid/o/oauth2/v2/auth";
  std::string username = std::string(kUsername);  // who signs in
  bool linked = true;  // false: the exchange answers 403 google_not_linked
};

// What GET /v1/me reports. Accepted note pieces add to notes_used_seconds and transcribed
// dictations to used_seconds; a note session or piece is refused with 403 quota_exceeded once
// notes_used_seconds reaches notes_daily_seconds.
struct Usage {
  double used_seconds = 0;
  double daily_seconds = 3600;
  double notes_used_seconds = 0;
  double notes_daily_seconds = 36'000;
};

// How note sessions behave. A session takes pieces only in order (chunk 0, 1, ...: another
// number answers 409 wrong_chunk), each a 16 kHz mono 16-bit WAV file, up to max_seconds in
// all (then 413 session_full); after /finish its status goes "processing" for
// `processing_polls` status requests, then "done" with one segment per piece (speakers taken
// in turn from `speakers`), one voice per speaker and a summary.
struct NoteScript {
  double max_seconds = 10'800;
  int processing_polls = 0;
  int summary_pending_polls = 0;  // "done" replies with summary_status "pending" first
  bool summary = true;            // the finished status carries a summary
  std::vector<std::string> speakers = {"Speaker 1", "Speaker 2"};
  std::vector<std::string> texts;  // the text of piece n; beyond the list "Piece {n+1}."
};

struct ReceivedChunk {
  int index = 0;
  std::size_t samples = 0;
  double offset = 0;  // seconds of audio received before it
  std::string text;
};

// A note session as the stand-in holds it.
struct NoteSession {
  std::string id;
  json::Value options;    // the start request's body
  bool recovery = false;  // the start carried x-vesko-recovery: 1
  std::vector<ReceivedChunk> chunks;
  bool finished = false;
  bool deleted = false;
  int status_polls = 0;  // status requests after /finish
};

// The update site. The manifest at /download/latest.json is
//   {"version": v, "notes": text, "pub_date": date,
//    "platforms": {"linux-{machine}": {"signature": text, "url":
//    "{url}/download/vesko-{v}-linux-{machine}"}}}
// with {machine} this computer's (uname: x86_64, aarch64, ...), and the download at that url
// gives `artifact`. /download/releases/ is an HTML page with one <section id="v{version}"> per
// published release, the last published first. At the start the site offers the running
// version 0.9.0 with an empty artifact and signature.
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date = "2026-01-01T00:00:00Z";
  std::string artifact;        // the bytes of the download
  std::string signature;       // as the manifest carries it: the signature file in base64
  bool declare_length = true;  // false: the download is sent chunked, without a length
};

class Standin {
 public:
  // Listens on 127.0.0.1:`port`; port 0 lets the system choose.
  explicit Standin(std::uint16_t port = 0);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string url() const;

  // ---- scripts. `path` may hold "*" for any one path segment ("/v1/notes/*/chunks/*").
  // The reply to every request with `method` and `path` (query ignored).
  void on(std::string method, std::string path, Reply reply);
  // A reply used once, in the order queued, before the standing one: a sequence of replies.
  void queue(std::string method, std::string path, Reply reply);
  // Drops the standing and queued replies of every path: the service answers again.
  void clear_scripts();
  void stream(StreamScript script);

  // ---- the log
  std::vector<Logged> requests() const;
  // Only those with `method` and `path` (patterns as above).
  std::vector<Logged> requests(std::string_view method, std::string_view path) const;
  std::vector<StreamLog> streams() const;
  // Waits until `count` requests were logged, or `limit` has passed; true when they were.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The same for requests with `method` and `path`.
  bool wait_for(std::string_view method, std::string_view path, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // ---- the service
  void add_account(std::string username, std::string password);
  // A token of `username`, as a sign-in would have given it. Any other non-empty bearer token
  // is taken as the token of an account of kUsername, until it is revoked.
  std::string issue_token(std::string username = std::string(kUsername));
  // Later requests with the token are refused with 401 unauthorized (sign-out does this).
  void revoke_token(std::string token);
  void google(GoogleScript script);
  // The browser's part of a Google sign-in: reads the consent address the program opened,
  // checks its parameters (client id, redirect address, S256 challenge, state) and gives the
  // address the browser is sent back to: the redirect address with "?code=...&state=..." or,
  // when `allow` is false, with "?error=access_denied&state=...".
  Result<std::string> google_consent(std::string_view consent_url, bool allow = true);
  void usage(Usage usage);
  Usage usage() const;
  // The text that /v1/transcribe and the stream's "final" answer with.
  void transcript(std::string text);
  void notes(NoteScript script);
  std::vector<NoteSession> note_sessions() const;
  // Adds a release to the update site; the last one published is the manifest's.
  void publish(Release release);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesko::standin
