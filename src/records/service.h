// The service's reply bodies and the live-captions frames. Undeclared keys are skipped; the
// records are read whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "records/summary.h"

namespace vesko {

// POST /auth/login and POST /auth/google.
struct Login {
  std::string token;
  std::string username;
};

// The body of any reply outside 200..299.
struct ErrorBody {
  std::string error;  // the code: unauthorized, busy, upstream, internal, rate_limited, ...
  std::string message;
  std::optional<std::int64_t> expected;
};

// GET /auth/google/config.
struct GoogleConfig {
  bool enabled = false;
  std::optional<std::string> desktop_client_id;
  std::optional<std::string> android_client_id;
  std::optional<std::string> auth_url;
};

// POST /v1/transcribe.
struct Transcript {
  std::string transcript;
};

// The summary request (…/summarize).
struct Written {
  NoteSummary summary;
};

// POST /v1/notes: a note session registered with the service.
struct NotesStarted {
  std::string id;
  double max_seconds = 0;
};

// One uploaded piece; also written out again inside notes-state.
struct NotesChunk {
  std::int64_t seq = 0;
  double offset = 0;  // seconds
  std::string text;
};

struct SpeakerVoice {
  std::string speaker;
  double seconds = 0;
  std::vector<float> embedding;
};

// GET /v1/notes/{id}.
struct NotesStatus {
  std::string status;  // "done" once the transcript is complete
  std::optional<std::vector<Segment>> segments;
  std::optional<std::string> error;
  std::optional<NoteSummary> summary;
  std::optional<std::string> summary_status;  // "pending" while the summary is being written
  std::optional<std::vector<SpeakerVoice>> voices;
};

// One text frame of /v1/stream.
struct ServerMsg {
  std::string type;  // "partial", "final" or "error"; others are ignored
  std::string committed;
  std::string tentative;
  std::string transcript;
  std::string message;
};

}  // namespace vesko

namespace vesko::json {

template <>
struct Fields<Login> {
  static constexpr std::string_view name = "Login";
  static constexpr auto list =
      std::tuple{req("token", &Login::token), req("username", &Login::username)};
};

template <>
struct Fields<ErrorBody> {
  static constexpr std::string_view name = "ErrorBody";
  static constexpr auto list =
      std::tuple{req("error", &ErrorBody::error), req("message", &ErrorBody::message),
                 opt("expected", &ErrorBody::expected)};
};

template <>
struct Fields<GoogleConfig> {
  static constexpr std::string_view name = "GoogleConfig";
  static constexpr auto list =
      std::tuple{opt("enabled", &GoogleConfig::enabled),
                 opt("desktop_client_id", &GoogleConfig::desktop_client_id),
                 opt("android_client_id", &GoogleConfig::android_client_id),
                 opt("auth_url", &GoogleConfig::auth_url)};
};

template <>
struct Fields<Transcript> {
  static constexpr std::string_view name = "Transcript";
  static constexpr auto list = std::tuple{req("transcript", &Transcript::transcript)};
};

template <>
struct Fields<Written> {
  static constexpr std::string_view name = "Written";
  static constexpr auto list = std::tuple{req("summary", &Written::summary)};
};

template <>
struct Fields<NotesStarted> {
  static constexpr std::string_view name = "NotesStarted";
  static constexpr auto list =
      std::tuple{req("id", &NotesStarted::id), req("max_seconds", &NotesStarted::max_seconds)};
};

template <>
struct Fields<NotesChunk> {
  static constexpr std::string_view name = "NotesChunk";
  static constexpr auto list =
      std::tuple{req("seq", &NotesChunk::seq), req("offset", &NotesChunk::offset),
                 req("text", &NotesChunk::text)};
};

template <>
struct Fields<SpeakerVoice> {
  static constexpr std::string_view name = "SpeakerVoice";
  static constexpr auto list =
      std::tuple{req("speaker", &SpeakerVoice::speaker), opt("seconds", &SpeakerVoice::seconds),
                 req("embedding", &SpeakerVoice::embedding)};
};

template <>
struct Fields<NotesStatus> {
  static constexpr std::string_view name = "NotesStatus";
  static constexpr auto list = std::tuple{req("status", &NotesStatus::status),
                                          opt("segments", &NotesStatus::segments),
                                          opt("error", &NotesStatus::error),
                                          opt("summary", &NotesStatus::summary),
                                          opt("summary_status", &NotesStatus::summary_status),
                                          opt("voices", &NotesStatus::voices)};
};

template <>
struct Fields<ServerMsg> {
  static constexpr std::string_view name = "ServerMsg";
  static constexpr auto list =
      std::tuple{req("type", &ServerMsg::type), opt("committed", &ServerMsg::committed),
                 opt("tentative", &ServerMsg::tentative), opt("transcript", &ServerMsg::transcript),
                 opt("message", &ServerMsg::message)};
};

}  // namespace vesko::json
