// What goes to the service (transcription options, question passages, summary requests), the
// service's answer to a question, and the search and question records the pages draw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "records/enums.h"
#include "records/rows.h"
#include "records/settings.h"
#include "records/summary.h"

namespace vesko {

struct TranscribeOptions {
  std::optional<std::string> language;
  std::vector<std::string> vocabulary;
  bool cleanup = false;
  bool accurate = false;
};

// The vocabulary text's entries: split at commas and line feeds, trimmed, blanks dropped.
std::vector<std::string> vocabulary_list(std::string_view text);
// What the settings ask of a transcription: language, vocabulary, cleanup and accuracy.
TranscribeOptions transcribe_options(const Settings& settings);

// The opening frame of the live-captions stream: the options with "type": "start", keys in
// byte order.
std::string stream_start_frame(const TranscribeOptions& o);

// The text parts of the dictation upload that follow the audio part, in order: language (when
// set), vocabulary (when not empty, one entry per line), cleanup and accurate ("true"/"false").
std::vector<std::pair<std::string, std::string>> transcribe_form_parts(const TranscribeOptions& o);

// The body of the summary request: the transcript and, when given, the style. Built key by key,
// so every key (the segments' too) comes out in byte order.
std::string summary_request_body(const std::vector<Segment>& segments,
                                 const std::optional<std::string>& style);

enum class Kind { note, summary, mine, todo, bookmark, dictation };
template <>
struct EnumNames<Kind> {
  static constexpr std::array<std::string_view, 6> names{"note", "summary",  "mine",
                                                         "todo", "bookmark", "dictation"};
};

struct TranscriptSpan {
  std::optional<std::string> speaker;
  std::optional<double> at;  // seconds into the recording
  std::string text;
};

// Where a passage comes from: a note or a dictation entry.
struct PassageSource {
  enum class Of { note, dictation };
  Of of = Of::note;
  std::int64_t id = 0;
};

// One passage of a question. Only the first five fields go to the service; the rest stay here
// so that cited passages can be turned into sources.
struct AskPassage {
  std::string id;  // "p1", "p2", ... once picked
  Kind kind = Kind::note;
  std::string title;
  std::string date;
  std::vector<TranscriptSpan> lines;
  PassageSource source;
  std::vector<std::string> speakers;
  std::optional<std::string> app;
  std::int64_t created_ms = 0;
  std::uint64_t focus = 0;  // index in lines of the line that matched
  double score = 0;
};

// The body of POST /v1/ask, built key by key (byte order).
struct AskRequest {
  std::vector<AskPassage> passages;
  std::string question;
  std::string today;
};

struct AskSource {
  std::uint64_t n = 0;  // the citation number in the answer
  std::string id;       // the id of the cited passage
};

struct AskReply {
  bool found = false;
  std::optional<std::string> answer;
  std::vector<AskSource> sources;
  std::vector<std::string> suggestions;
  bool unverified = false;
};

// One source of an answer as the pages get it.
struct SearchHit {
  std::uint64_t n = 0;
  std::string kind;  // "note" or "dictation"
  std::int64_t id = 0;
  std::string part;  // "transcript", "summary", "notes", "to-do", "bookmark" or "dictation"
  std::string tab;   // "transcript" or "notes"
  std::string title;
  std::int64_t created_ms = 0;
  std::optional<std::string> speaker;
  std::vector<std::string> speakers;
  std::optional<double> at;
  std::string quote;
  std::optional<std::string> app;
};

// kind, part and tab of a hit, from the cited passage's kind.
struct HitPlace {
  std::string_view kind;
  std::string_view part;
  std::string_view tab;
};
HitPlace hit_place(Kind k);

// The rejection of ask_run.
struct AskError {
  std::string code;  // signed_out, empty, cancelled, offline, network, timeout, unsupported, ...
  std::string message;
};

// Payload of ask-stage.
struct AskStage {
  std::uint64_t req = 0;
  std::uint64_t searched = 0;
  std::uint64_t passages = 0;
};

// The reply of ask_run.
struct AskResult {
  std::uint64_t req = 0;
  bool found = false;
  std::optional<std::string> answer;
  std::vector<SearchHit> sources;
  std::vector<std::string> suggestions;
  bool unverified = false;
  std::uint64_t searched = 0;
  std::uint64_t sent = 0;
};

struct TranscriptLine {
  std::optional<std::string> speaker;
  std::optional<double> start;
  std::string text;
};

struct NoteRow {
  std::int64_t id = 0;
  std::string title;
  std::int64_t created_ms = 0;
  double seconds = 0;
  std::vector<std::string> speakers;
  TranscriptLine hit;
};

struct Counts {
  std::uint64_t notes = 0;
  std::uint64_t dictations = 0;
  std::uint64_t todos = 0;
};

// The reply of search_all.
struct SearchResults {
  std::vector<NoteRow> notes;
  std::vector<HistoryEntry> dictations;
  std::vector<TodoRow> todos;
  Counts total;
  std::vector<std::string> words;
  bool whole = false;
};

// A stretch of a note recording left untranscribed.
struct SkippedSpan {
  double at = 0;
  double secs = 0;
};

}  // namespace vesko

namespace vesko::json {

template <>
struct Fields<TranscribeOptions> {
  static constexpr std::string_view name = "TranscribeOptions";
  static constexpr auto list = std::tuple{req("language", &TranscribeOptions::language),
                                          req("vocabulary", &TranscribeOptions::vocabulary),
                                          req("cleanup", &TranscribeOptions::cleanup),
                                          req("accurate", &TranscribeOptions::accurate)};
};

template <>
struct Fields<TranscriptSpan> {
  static constexpr std::string_view name = "TranscriptSpan";
  static constexpr auto list =
      std::tuple{opt("speaker", &TranscriptSpan::speaker).omit_if(&is_unset<std::string>),
                 opt("at", &TranscriptSpan::at).omit_if(&is_unset<double>),
                 req("text", &TranscriptSpan::text)};
};

template <>
struct Fields<AskPassage> {
  static constexpr std::string_view name = "AskPassage";
  static constexpr auto list = std::tuple{
      req("id", &AskPassage::id), req("kind", &AskPassage::kind), req("title", &AskPassage::title),
      req("date", &AskPassage::date), req("lines", &AskPassage::lines)};
};

template <>
struct Fields<AskRequest> {
  static constexpr std::string_view name = "AskRequest";
  static constexpr auto list =
      std::tuple{req("passages", &AskRequest::passages), req("question", &AskRequest::question),
                 req("today", &AskRequest::today)};
};

template <>
struct Fields<AskSource> {
  static constexpr std::string_view name = "AskSource";
  static constexpr auto list = std::tuple{req("n", &AskSource::n), req("id", &AskSource::id)};
};

template <>
struct Fields<AskReply> {
  static constexpr std::string_view name = "AskReply";
  static constexpr auto list =
      std::tuple{req("found", &AskReply::found), opt("answer", &AskReply::answer),
                 opt("sources", &AskReply::sources), opt("suggestions", &AskReply::suggestions),
                 opt("unverified", &AskReply::unverified)};
};

template <>
struct Fields<SearchHit> {
  static constexpr std::string_view name = "SearchHit";
  static constexpr auto list = std::tuple{req("n", &SearchHit::n),
                                          req("kind", &SearchHit::kind),
                                          req("id", &SearchHit::id),
                                          req("part", &SearchHit::part),
                                          req("tab", &SearchHit::tab),
                                          req("title", &SearchHit::title),
                                          req("created_ms", &SearchHit::created_ms),
                                          req("speaker", &SearchHit::speaker),
                                          req("speakers", &SearchHit::speakers),
                                          req("at", &SearchHit::at),
                                          req("quote", &SearchHit::quote),
                                          req("app", &SearchHit::app)};
};

template <>
struct Fields<AskError> {
  static constexpr std::string_view name = "Error";
  static constexpr auto list =
      std::tuple{req("code", &AskError::code), req("message", &AskError::message)};
};

template <>
struct Fields<AskStage> {
  static constexpr std::string_view name = "AskStage";
  static constexpr auto list =
      std::tuple{req("req", &AskStage::req), req("searched", &AskStage::searched),
                 req("passages", &AskStage::passages)};
};

template <>
struct Fields<AskResult> {
  static constexpr std::string_view name = "AskResult";
  static constexpr auto list = std::tuple{req("req", &AskResult::req),
                                          req("found", &AskResult::found),
                                          req("answer", &AskResult::answer),
                                          req("sources", &AskResult::sources),
                                          req("suggestions", &AskResult::suggestions),
                                          req("unverified", &AskResult::unverified),
                                          req("searched", &AskResult::searched),
                                          req("sent", &AskResult::sent)};
};

template <>
struct Fields<TranscriptLine> {
  static constexpr std::string_view name = "TranscriptLine";
  static constexpr auto list =
      std::tuple{req("speaker", &TranscriptLine::speaker), req("start", &TranscriptLine::start),
                 req("text", &TranscriptLine::text)};
};

template <>
struct Fields<NoteRow> {
  static constexpr std::string_view name = "NoteRow";
  static constexpr auto list = std::tuple{req("id", &NoteRow::id),
                                          req("title", &NoteRow::title),
                                          req("created_ms", &NoteRow::created_ms),
                                          req("seconds", &NoteRow::seconds),
                                          req("speakers", &NoteRow::speakers),
                                          req("hit", &NoteRow::hit)};
};

template <>
struct Fields<Counts> {
  static constexpr std::string_view name = "Counts";
  static constexpr auto list =
      std::tuple{req("notes", &Counts::notes), req("dictations", &Counts::dictations),
                 req("todos", &Counts::todos)};
};

template <>
struct Fields<SearchResults> {
  static constexpr std::string_view name = "SearchResults";
  static constexpr auto list =
      std::tuple{req("notes", &SearchResults::notes), req("dictations", &SearchResults::dictations),
                 req("todos", &SearchResults::todos), req("total", &SearchResults::total),
                 req("words", &SearchResults::words), req("whole", &SearchResults::whole)};
};

template <>
struct Fields<SkippedSpan> {
  static constexpr std::string_view name = "SkippedSpan";
  static constexpr auto list =
      std::tuple{req("at", &SkippedSpan::at), req("secs", &SkippedSpan::secs)};
};

}  // namespace vesko::json
