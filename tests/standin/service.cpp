// The stand-in's model of the service: accounts and tokens, Google sign-in with its PKCE
// check, dictation, note sessions from start to delete, summaries, questions and the update
// site. Replies are written the way the service writes them.
#include "service.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include <sys/utsname.h>

#include "base/markup.h"
#include "service/google_signin.h"
#include "wire.h"

namespace vesko::standin {

namespace {

using json::Value;
// Samples per second, to turn a sample count into seconds: 48000 samples are 3 seconds. Being a
// double, it keeps fractions that an integer division would drop.
constexpr double kRate = 16000;

// The elements of an initializer list are constant, so each pair is copied into the object, even
// when the caller moved a value into the list.
Value object(std::initializer_list<std::pair<std::string, Value>> members) {
  return Value(Value::Object(members.begin(), members.end()));
}

Reply json_reply(int status, const Value& v) {
  return Reply::json(status, json::write(v));
}

Reply bad_request(std::string_view message) {
  return Reply::error(400, "bad_request", message);
}

// Given for an unknown id and for a deleted session alike, so a client can't tell the two apart.
Reply no_session() {
  return Reply::error(404, "not_found", "There is no such note session.");
}

// Null when the member is missing and also when it isn't a text, so callers need one check for
// both. The pointer leads into `v`, which must outlive it; callers keep the parsed body in a local
// for that reason.
const std::string* text_member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m ? m->as_string() : nullptr;
}

// The summary the stand-in writes: of a note session, or of the segments a request sent.
Value summary_of(std::string style, const std::vector<std::string>& speakers, std::size_t turns) {
  Value action = object({{"task", "Send the notes round"}});
  // The first speaker owns the task. Without speakers the member is left out, not set to null.
  if (!speakers.empty()) action.set("owner", speakers.front());
  Value::Array tags{Value("standin")};
  return object({
      {"style", std::move(style)},
      {"title", "Stand-in summary"},
      {"summary", fmt::format("A conversation of {} turn{}.", turns, turns == 1 ? "" : "s")},
      {"key_points", Value::Array{Value("The stand-in wrote this summary.")}},
      {"action_items", Value::Array{std::move(action)}},
      {"suggested_tags", std::move(tags)},
      {"sections", Value::Array{}},
  });
}

// `n` counts from 0 and the made-up text from 1: with two scripted texts, piece 2 gets "Piece 3.".
std::string piece_text(const NoteScript& script, std::size_t n) {
  if (n < script.texts.size()) return script.texts[n];
  return fmt::format("Piece {}.", n + 1);
}

}  // namespace

// The service starts with one account and one release. manifest() takes the last release without
// looking whether there is one, so the list must not become empty.
Service::Service(std::string base_url) : base_url_(std::move(base_url)) {
  passwords_[std::string(kUsername)] = std::string(kPassword);
  releases_.push_back(Release{"0.9.0", "", "2026-01-01T00:00:00Z", "", "", true});
}

// Gives no reply for a request outside this model, which leaves the answer to the caller. Sign-in
// and download paths need no token. Everything below /v1/ passes account_of first, so an unknown
// /v1/ path with no token gets 401, not an empty result.
std::optional<Reply> Service::answer(const Logged& r) {
  const std::string& m = r.method;
  const std::string& p = r.path;
  if (p == "/auth/login" && m == "POST") return login(r);
  if (p == "/auth/logout" && m == "POST") return logout(r);
  if (p == "/auth/google/config" && m == "GET") return google_config();
  if (p == "/auth/google" && m == "POST") return google_exchange(r);
  // The two exact download paths must come before the prefix test, which would otherwise look for
  // "latest.json" among the release files.
  if (p == "/download/latest.json" && m == "GET") return manifest();
  if (p == "/download/releases/" && m == "GET") return releases_page();
  if (p.starts_with("/download/") && m == "GET") return download(p);
  if (!p.starts_with("/v1/")) return std::nullopt;

  auto who = account_of(r.header("authorization"));
  if (!who) return who.error();
  auto s = wire::path_segments(p);
  if (p == "/v1/me" && m == "GET") return me(*who);
  if (p == "/v1/transcribe" && m == "POST") return transcribe(r);
  if (p == "/v1/notes" && m == "POST") return start_notes(r);
  if (p == "/v1/notes/summarize" && m == "POST") return summarize(r);
  if (p == "/v1/ask" && m == "POST") return ask(r);
  // The size is tested before the segments are indexed. "/v1/notes/note-1/chunks/0" has five
  // segments, with the id at 2 and the piece number at 4. "summarize" is taken as an id here for
  // any method but POST, which was matched above.
  if (s.size() >= 3 && s[0] == "v1" && s[1] == "notes") {
    if (s.size() == 3 && m == "GET") return note_status(s[2]);
    if (s.size() == 3 && m == "DELETE") return delete_note(s[2]);
    if (s.size() == 4 && s[3] == "finish" && m == "POST") return finish_notes(s[2]);
    if (s.size() == 5 && s[3] == "chunks" && m == "PUT") return put_chunk(r, s[2], s[4]);
  }
  return std::nullopt;
}

// ---- accounts -------------------------------------------------------------------------------

Result<std::string, Reply> Service::account_of(std::string_view authorization) const {
  // "Bearer " is 7 characters long, so a header of just that length carries an empty token.
  if (!authorization.starts_with("Bearer ") || authorization.size() == 7)
    return err(Reply::error(401, "unauthorized", "Sign in first."));
  std::string token(authorization.substr(7));
  // Looked up before `tokens_`, because signing out only adds to `revoked_` and leaves the token's
  // entry in place.
  if (revoked_.contains(token))
    return err(Reply::error(401, "unauthorized", "This session has ended. Sign in again."));
  auto it = tokens_.find(token);
  // A token that was never issued here counts as the default account's, so a client may start with
  // one of its own making.
  return it == tokens_.end() ? std::string(kUsername) : it->second;
}

// Adding a name that exists replaces its password.
void Service::add_account(std::string username, std::string password) {
  passwords_[std::move(username)] = std::move(password);
}

// The counter only moves forward, so a token that was revoked is never handed out again.
std::string Service::issue_token(std::string username) {
  std::string token = fmt::format("standin-token-{}", next_token_++);
  tokens_[token] = std::move(username);
  return token;
}

void Service::revoke_token(std::string token) {
  revoked_.insert(std::move(token));
}

// The device must be sent as a text, but its value has no effect on the reply.
Reply Service::login(const Logged& r) {
  Value body = r.json();
  const std::string* user = text_member(body, "username");
  const std::string* password = text_member(body, "password");
  const std::string* device = text_member(body, "device");
  if (!user || !password || !device)
    return bad_request("A sign-in needs username, password and device.");
  // User names are matched without regard to case; the reply carries the name as kept.
  for (const auto& [name, kept] : passwords_) {
    // The password must match exactly. A matching name with a wrong password doesn't end the loop,
    // so two accounts whose names differ only in case can each be reached by their own password.
    if (wire::lower(name) == wire::lower(*user) && kept == *password)
      return json_reply(200, object({{"token", issue_token(name)}, {"username", name}}));
  }
  return Reply::error(401, "bad_credentials", "Wrong username or password.");
}

// Answers 200 with or without a token, and a repeated sign-out changes nothing, as the set holds
// each token once.
Reply Service::logout(const Logged& r) {
  std::string authorization = r.header("authorization");
  if (authorization.starts_with("Bearer ")) revoked_.insert(authorization.substr(7));
  return Reply::json(200, "{}");
}

// The used and daily seconds are kept once for the whole service, so every account sees the same
// figures; only the name differs.
Reply Service::me(const std::string& username) const {
  return json_reply(200,
                    object({
                        {"username", username},
                        {"quota", object({{"used_seconds", usage_.used_seconds},
                                          {"daily_seconds", usage_.daily_seconds}})},
                        {"notes_quota", object({{"used_seconds", usage_.notes_used_seconds},
                                                {"daily_seconds", usage_.notes_daily_seconds}})},
                    }));
}

// ---- Google sign-in -------------------------------------------------------------------------

Reply Service::google_config() const {
  if (!google_.enabled) return json_reply(200, object({{"enabled", false}}));
  return json_reply(200, object({{"enabled", true},
                                 {"desktop_client_id", google_.client_id},
                                 {"android_client_id", nullptr},
                                 {"auth_url", google_.auth_url}}));
}

// Plays the user at the consent page: checks the address the client built and returns the one the
// browser would be sent back to, or the first thing found wrong. An allowed consent stores the
// code that google_exchange later needs.
Result<std::string> Service::google_consent(std::string_view consent_url, bool allow) {
  auto q = consent_url.find('?');
  // Without a '?' the position is npos and this compares the whole text, so a wrong address is
  // reported before missing parameters are.
  if (consent_url.substr(0, q) != google_.auth_url)
    return err(fmt::format("the consent address isn't {}", google_.auth_url));
  if (q == std::string_view::npos) return err("the consent address has no parameters");
  std::map<std::string, std::string> params;
  // When a parameter is repeated, the last value counts.
  for (auto& [name, value] : wire::parse_query(consent_url.substr(q + 1))) params[name] = value;
  auto param = [&](const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  if (param("client_id") != google_.client_id) return err("client_id isn't the desktop client");
  if (param("response_type") != "code") return err("response_type isn't code");
  if (param("code_challenge_method") != "S256") return err("code_challenge_method isn't S256");
  // A SHA-256 digest has 32 bytes, which make 43 characters in base64url without padding.
  if (param("code_challenge").size() != 43) return err("code_challenge isn't 43 characters");
  if (param("state").empty()) return err("no state");
  std::string redirect = param("redirect_uri");
  if (!redirect.starts_with("http://127.0.0.1:")) return err("redirect_uri isn't on 127.0.0.1");
  // Encoded for its place in a query, where a '&' or '=' within the state would otherwise split
  // it. A refusal returns the state too, but stores no code.
  std::string state = service::form_encode(param("state"));
  if (!allow) return redirect + "?error=access_denied&state=" + state;
  std::string code = fmt::format("4/standin-code-{}", next_code_++);
  // The challenge and the redirect address are kept with the code, since the exchange has to prove
  // it comes from the client that asked for this consent.
  google_codes_[code] = GoogleCode{param("code_challenge"), redirect};
  return redirect + "?code=" + service::form_encode(code) + "&state=" + state;
}

Reply Service::google_exchange(const Logged& r) {
  Value body = r.json();
  const std::string* code = text_member(body, "code");
  const std::string* verifier = text_member(body, "code_verifier");
  const std::string* device = text_member(body, "device");
  const std::string* redirect = text_member(body, "redirect_uri");
  if (!code || !verifier || !device || !redirect)
    return bad_request("The exchange needs code, code_verifier, device and redirect_uri.");
  auto it = google_codes_.find(*code);
  if (it == google_codes_.end())
    return Reply::error(400, "bad_code", "Google didn't accept the sign-in code.");
  // Copied because erasing ends the life of the entry. The code is gone before the verifier is
  // checked, so a failed exchange uses it up as well, and a second try with the right verifier
  // still gets "bad_code".
  GoogleCode issued = it->second;
  google_codes_.erase(it);  // a code is good for one exchange
  if (wire::s256_challenge(*verifier) != issued.challenge)
    return Reply::error(400, "bad_code", "The code verifier doesn't match the challenge.");
  if (*redirect != issued.redirect_uri)
    return Reply::error(400, "bad_code", "The redirect address doesn't match the consent.");
  // Tested last, so an account that isn't linked is reported only for an exchange that is
  // otherwise correct, and its code is spent by then.
  if (!google_.linked)
    return Reply::error(403, "google_not_linked", "This Google account has no Vesko account.");
  return json_reply(
      200, object({{"token", issue_token(google_.username)}, {"username", google_.username}}));
}

// ---- dictation ------------------------------------------------------------------------------

Reply Service::transcribe(const Logged& r) {
  const FormPart* audio = r.part("audio");
  if (!audio) return bad_request("The audio part is missing.");
  auto samples = wire::wav_samples(audio->data);
  if (!samples) return Reply::error(400, "bad_audio", "The audio isn't usable: " + samples.error());
  // Reached only with readable audio, so a refused recording costs nothing. 8000 samples add half
  // a second.
  usage_.used_seconds += static_cast<double>(*samples) / kRate;
  return json_reply(200, object({{"transcript", transcript_}}));
}

// ---- note sessions --------------------------------------------------------------------------

Service::Session* Service::live_session(const std::string& id) {
  // Deleted sessions stay in the list but are passed over, which makes them look unknown to every
  // request that comes through here.
  for (auto& s : sessions_)
    if (s.view.id == id && !s.view.deleted) return &s;
  return nullptr;
}

// Copies of all sessions in the order they were started, deleted ones included, so a test can
// still inspect them.
std::vector<NoteSession> Service::note_sessions() const {
  std::vector<NoteSession> out;
  for (const auto& s : sessions_) out.push_back(s.view);
  return out;
}

Reply Service::start_notes(const Logged& r) {
  Value options = r.json();
  if (!options.is_object()) return bad_request("The session options aren't a JSON object.");
  // Reaching the allowance exactly is enough to be refused.
  if (usage_.notes_used_seconds >= usage_.notes_daily_seconds)
    return Reply::error(403, "quota_exceeded", "Today's notes allowance is used up.");
  Session s;
  // Numbering by the list's size gives unique ids only because deleted sessions are never taken
  // out of it.
  s.view.id = fmt::format("note-{}", sessions_.size() + 1);
  s.view.options = std::move(options);
  s.view.recovery = r.header("x-vesko-recovery") == "1";
  // The session gets its own copy of the script, so changing `notes_` later affects only sessions
  // started after that.
  s.script = notes_;
  sessions_.push_back(std::move(s));
  const Session& made = sessions_.back();
  return json_reply(200, object({{"id", made.view.id}, {"max_seconds", made.script.max_seconds}}));
}

// All refusals come before the first change, so a refused piece leaves the session and the
// allowance as they were and can be sent again.
Reply Service::put_chunk(const Logged& r, const std::string& id, const std::string& index) {
  Session* s = live_session(id);
  if (!s) return no_session();
  if (s->view.finished) return Reply::error(409, "finished", "This session is finished.");
  // The number of pieces held is also the number of the next one. Pieces must therefore arrive in
  // order without gaps, and one sent twice gets 409 with the number expected instead.
  std::size_t expected = s->view.chunks.size();
  // Compared as text, so "01" doesn't pass for 1 and a very long number can't overflow.
  if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos ||
      index != std::to_string(expected))
    return Reply::error(409, "wrong_chunk", fmt::format("The next piece is number {}.", expected));
  if (wire::lower(r.header("content-type")) != "audio/wav")
    return Reply::error(415, "bad_request", "A piece must be sent as audio/wav.");
  auto samples = wire::wav_samples(r.body);
  if (!samples) return Reply::error(400, "bad_audio", "The piece isn't usable: " + samples.error());
  double seconds = static_cast<double>(*samples) / kRate;
  // The length of this piece isn't counted yet. With 3599 of 3600 seconds used, a 10 second piece
  // is still taken and the next one is refused.
  if (usage_.notes_used_seconds >= usage_.notes_daily_seconds)
    return Reply::error(403, "quota_exceeded", "Today's notes allowance is used up.");
  // Here the new piece does count. The tiny margin absorbs rounding in the summed seconds, so
  // pieces that fill the session exactly aren't turned away.
  if (s->seconds + seconds > s->script.max_seconds + 1e-9)
    return Reply::error(413, "session_full", "This session reached its length limit.");
  // The offset is the session's length before this piece: after two pieces of 10 seconds, the
  // third starts at 20. That is why the session's seconds are raised only afterwards.
  ReceivedChunk chunk{static_cast<int>(expected), *samples, s->seconds,
                      piece_text(s->script, expected)};
  s->view.chunks.push_back(chunk);
  s->seconds += seconds;
  usage_.notes_used_seconds += seconds;
  return json_reply(200, object({{"seq", static_cast<std::int64_t>(chunk.index)},
                                 {"offset", chunk.offset},
                                 {"text", chunk.text}}));
}

// Sets the flag that makes put_chunk refuse further pieces and note_status begin to count its
// polls.
Reply Service::finish_notes(const std::string& id) {
  Session* s = live_session(id);
  if (!s) return no_session();
  s->view.finished = true;  // finishing again is harmless: a retry after a lost reply
  return json_reply(200, object({{"status", "processing"}}));
}

Reply Service::note_status(const std::string& id) {
  Session* s = live_session(id);
  if (!s) return no_session();
  if (!s->view.finished) return json_reply(200, object({{"status", "recording"}}));
  // Counted from the first poll after the finish; polls during recording returned above. With
  // processing_polls at 2, polls 1 and 2 say "processing" and poll 3 brings the result.
  int poll = ++s->view.status_polls;
  const NoteScript& script = s->script;
  if (poll <= script.processing_polls) return json_reply(200, object({{"status", "processing"}}));

  Value::Array segments;
  // Keeps the speakers in the order they first spoke, which the map, sorted by name, can't do; the
  // map adds up their seconds.
  std::vector<std::string> speakers;
  std::map<std::string, double> spoken;
  // One segment for each piece, with the speakers taking turns: of two, the first gets pieces 0
  // and 2, the second 1 and 3. Without scripted speakers the member is null and no voices are
  // listed.
  for (const auto& c : s->view.chunks) {
    std::string speaker =
        script.speakers.empty() ? std::string() : script.speakers[c.index % script.speakers.size()];
    double seconds = static_cast<double>(c.samples) / kRate;
    Value segment = object({{"speaker", speaker.empty() ? Value(nullptr) : Value(speaker)},
                            {"start", c.offset},
                            {"end", c.offset + seconds},
                            {"text", c.text}});
    segments.push_back(std::move(segment));
    if (!speaker.empty()) {
      // Must come before the addition, which creates the map entry and would make every speaker
      // look known.
      if (!spoken.contains(speaker)) speakers.push_back(speaker);
      spoken[speaker] += seconds;
    }
  }
  // Voices far apart from each other: speaker k's embedding points along axis k.
  Value::Array voices;
  for (std::size_t k = 0; k < speakers.size(); ++k) {
    Value::Array embedding;
    // Eight numbers with a single 1. The remainder wraps round, so a ninth speaker would get the
    // same voice as the first.
    for (std::size_t d = 0; d < 8; ++d) embedding.push_back(Value(d == k % 8 ? 1.0 : 0.0));
    voices.push_back(object({{"speaker", speakers[k]},
                             {"seconds", spoken[speakers[k]]},
                             {"embedding", std::move(embedding)}}));
  }
  Value status = object({{"status", "done"}, {"segments", std::move(segments)}});
  if (script.summary) {
    // Counts on from the end of processing. With 2 processing polls and 1 pending poll, poll 3 has
    // the segments but a pending summary, and poll 4 has both. A script without a summary sends
    // neither member.
    bool pending = poll - script.processing_polls <= script.summary_pending_polls;
    if (!pending) status.set("summary", summary_of("general", speakers, s->view.chunks.size()));
    status.set("summary_status", pending ? "pending" : "done");
  }
  status.set("voices", std::move(voices));
  return json_reply(200, status);
}

// Only marks the session, so its place in the numbering stays taken. Deleting it again gives 404.
Reply Service::delete_note(const std::string& id) {
  Session* s = live_session(id);
  if (!s) return no_session();
  s->view.deleted = true;
  return Reply::json(200, "{}");
}

// ---- summaries and questions ----------------------------------------------------------------

Reply Service::summarize(const Logged& r) const {
  Value body = r.json();
  const Value* segments = body.find("segments");
  if (!segments || !segments->as_array()) return bad_request("The segments are missing.");
  const Value* style = body.find("style");
  // A missing style is fine and becomes "general" below; one that is present but not a text, null
  // included, is refused.
  if (style && !style->as_string()) return bad_request("The style must be a text.");
  if (segments->as_array()->empty())
    return Reply::error(400, "too_short", "There's too little to summarize.");
  std::vector<std::string> speakers;
  for (const auto& s : *segments->as_array()) {
    const std::string* who = text_member(s, "speaker");
    // Each name is listed once, in order of appearance. Segments without a speaker add no name but
    // still count as turns.
    if (who && std::find(speakers.begin(), speakers.end(), *who) == speakers.end())
      speakers.push_back(*who);
  }
  std::string chosen = style ? *style->as_string() : "general";
  return json_reply(
      200, object({{"summary", summary_of(chosen, speakers, segments->as_array()->size())}}));
}

Reply Service::ask(const Logged& r) const {
  Value body = r.json();
  const std::string* question = text_member(body, "question");
  const Value* passages = body.find("passages");
  if (!question || question->empty()) return bad_request("A question is needed.");
  // Required of the client, though the answer makes no use of it.
  if (!text_member(body, "today")) return bad_request("Today's date is needed.");
  if (!passages || !passages->as_array()) return bad_request("The passages are missing.");
  // Having no passages is a valid question without a findable answer, so it gets 200 with "found"
  // false and a suggestion, not an error.
  if (passages->as_array()->empty()) {
    return json_reply(200, object({{"found", false},
                                   {"answer", nullptr},
                                   {"sources", Value::Array{}},
                                   {"suggestions", Value::Array{Value("What did we decide?")}},
                                   {"unverified", false}}));
  }
  // The answer quotes only the first line of the first passage and names that passage as source 1.
  // A passage without lines gives an empty quotation, and one without an id is called "p1".
  const Value& first = passages->as_array()->front();
  const std::string* id = text_member(first, "id");
  std::string said;
  if (const Value* lines = first.find("lines"); lines && lines->as_array()) {
    if (!lines->as_array()->empty())
      if (const std::string* t = text_member(lines->as_array()->front(), "text")) said = *t;
  }
  return json_reply(200,
                    object({{"found", true},
                            {"answer", fmt::format("Your notes say: {} [1]", said)},
                            {"sources", Value::Array{object({{"n", 1}, {"id", id ? *id : "p1"}})}},
                            {"suggestions", Value::Array{}},
                            {"unverified", false}}));
}

// ---- the update site ------------------------------------------------------------------------

namespace {
std::string platform_key() {
  utsname u{};
  return uname(&u) == 0 ? fmt::format("linux-{}", u.machine) : "linux-unknown";
}
// The manifest and the download both build the path here, so the address announced is the address
// served.
std::string download_path(const Release& r) {
  return fmt::format("/download/vesko-{}-{}", r.version, platform_key());
}
}  // namespace

// The release added last is the one offered, whatever its version number says.
Reply Service::manifest() const {
  const Release& r = releases_.back();
  Value platform = object({{"signature", r.signature}, {"url", base_url_ + download_path(r)}});
  return json_reply(200, object({{"version", r.version},
                                 {"notes", r.notes},
                                 {"pub_date", r.pub_date},
                                 {"platforms", object({{platform_key(), std::move(platform)}})}}));
}

// Compares whole paths and doesn't take the version out of the address. Older releases can be
// fetched as well; an unknown file gives no reply from here.
std::optional<Reply> Service::download(const std::string& path) const {
  for (const auto& r : releases_) {
    if (download_path(r) != path) continue;
    Reply reply;
    reply.body = r.artifact;
    reply.content_type = "application/octet-stream";
    // A chunked reply declares no length, which lets a client be tried against a download whose
    // size it can't know beforehand.
    reply.chunked = !r.declare_length;
    return reply;
  }
  return std::nullopt;
}

// Lists the releases from the last added to the first. Version and notes are escaped because they
// go into markup, quotes too, since the version also stands inside an attribute.
Reply Service::releases_page() const {
  std::string page = "<!doctype html><meta charset=utf-8><title>Vesko releases</title><main>";
  for (auto it = releases_.rbegin(); it != releases_.rend(); ++it) {
    page += fmt::format("<section id=\"v{0}\"><h2>Vesko {0}</h2><p>{1}</p></section>",
                        escape_markup(it->version, Quotes::escaped),
                        escape_markup(it->notes, Quotes::escaped));
  }
  page += "</main>";
  return Reply::html(200, std::move(page));
}

}  // namespace vesko::standin
