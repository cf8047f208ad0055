// The stand-in's own service: what it answers when no script does. Not thread-safe; the
// stand-in calls it under its lock.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "standin.h"

namespace vesko::standin {

class Service {
 public:
  explicit Service(std::string base_url);

  // The answer to one request; nullopt for a path the service doesn't have.
  std::optional<Reply> answer(const Logged& request);

  // The account behind an "authorization" header value, or the 401 reply that refuses it.
  Result<std::string, Reply> account_of(std::string_view authorization) const;
  const std::string& transcript() const { return transcript_; }

  void add_account(std::string username, std::string password);
  std::string issue_token(std::string username);
  void revoke_token(std::string token);
  void google(GoogleScript script) { google_ = std::move(script); }
  Result<std::string> google_consent(std::string_view consent_url, bool allow);
  void usage(Usage usage) { usage_ = usage; }
  Usage usage() const { return usage_; }
  void transcript(std::string text) { transcript_ = std::move(text); }
  void notes(NoteScript script) { notes_ = std::move(script); }
  std::vector<NoteSession> note_sessions() const;
  void publish(Release release) { releases_.push_back(std::move(release)); }

 private:
  struct Session {
    NoteSession view;
    NoteScript script;  // as it was when the session started
    double seconds = 0;
  };
  struct GoogleCode {
    std::string challenge;
    std::string redirect_uri;
  };

  Reply login(const Logged& r);
  Reply logout(const Logged& r);
  Reply google_config() const;
  Reply google_exchange(const Logged& r);
  Reply me(const std::string& username) const;
  Reply transcribe(const Logged& r);
  Reply start_notes(const Logged& r);
  Reply put_chunk(const Logged& r, const std::string& id, const std::string& index);
  Reply finish_notes(const std::string& id);
  Reply note_status(const std::string& id);
  Reply delete_note(const std::string& id);
  Reply summarize(const Logged& r) const;
  Reply ask(const Logged& r) const;
  Reply manifest() const;
  Reply releases_page() const;
  std::optional<Reply> download(const std::string& path) const;
  Session* live_session(const std::string& id);

  std::string base_url_;
  std::map<std::string, std::string> passwords_;  // user name -> password
  std::map<std::string, std::string> tokens_;     // token -> user name
  std::set<std::string> revoked_;
  int next_token_ = 1;
  GoogleScript google_;
  std::map<std::string, GoogleCode> google_codes_;  // handed out, not yet exchanged
  int next_code_ = 1;
  Usage usage_;
  std::string transcript_ = "This is what the stand-in heard.";
  NoteScript notes_;
  std::vector<Session> sessions_;
  std::vector<Release> releases_;
};

}  // namespace vesko::standin
