// vesko-standin: the stand-in service as a program, for trying the application against it.
//
//   vesko-standin [--port N] [--script FILE]
//
// Without a script it answers as the service would, with the account "ana" / "open sesame".
// FILE is a JSON object, every member optional:
//   {"routes": [{"method": "POST", "path": "/auth/login", "status": 200, "body": "{...}",
//                "content_type": "application/json", "delay_ms": 0, "drop": false,
//                "queue": false}, ...],
//    "accounts": [{"username": "bo", "password": "pw"}],
//    "transcript": "what /v1/transcribe and the stream's final answer with",
//    "stream": {"on_start": [...], "on_audio": [...], "on_stop": [...],
//               "close_after_stop": false, "refuse_status": 401,
//               "stop_reading_after_start": false}}
// A route with "queue" true answers once, in the order listed; "path" may hold "*" segments.
// It prints the address it listens on, then a line for each request it serves, until it is
// interrupted.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "standin.h"

namespace {

volatile std::sig_atomic_t stop = 0;

std::string text_of(const vesko::json::Value* v, std::string fallback = {}) {
  if (v && v->as_string()) return *v->as_string();
  return fallback;
}

bool flag_of(const vesko::json::Value* v) {
  return v && v->as_bool().value_or(false);
}

std::vector<std::string> texts_of(const vesko::json::Value* v) {
  std::vector<std::string> out;
  if (v && v->as_array())
    for (const auto& e : *v->as_array())
      if (e.as_string()) out.push_back(*e.as_string());
  return out;
}

bool load(vesko::standin::Standin& s, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "vesko-standin: can't read " << path << "\n";
    return false;
  }
  std::stringstream all;
  all << in.rdbuf();
  auto script = vesko::json::parse<vesko::json::Value>(all.str());
  if (!script) {
    std::cerr << "vesko-standin: " << path << ": " << script.error() << "\n";
    return false;
  }
  if (const auto* routes = script->find("routes"); routes && routes->as_array()) {
    for (const auto& r : *routes->as_array()) {
      vesko::standin::Reply reply;
      if (const auto* v = r.find("status"))
        reply.status = static_cast<int>(v->as_i64().value_or(200));
      reply.body = text_of(r.find("body"));
      reply.content_type = text_of(r.find("content_type"), reply.content_type);
      if (const auto* d = r.find("delay_ms"))
        reply.delay = std::chrono::milliseconds(d->as_i64().value_or(0));
      reply.drop = flag_of(r.find("drop"));
      std::string method = text_of(r.find("method"), "GET");
      std::string where = text_of(r.find("path"), "/");
      if (flag_of(r.find("queue"))) {
        s.queue(method, where, reply);
      } else {
        s.on(method, where, reply);
      }
    }
  }
  if (const auto* accounts = script->find("accounts"); accounts && accounts->as_array()) {
    for (const auto& a : *accounts->as_array())
      s.add_account(text_of(a.find("username")), text_of(a.find("password")));
  }
  if (const auto* t = script->find("transcript"); t && t->as_string())
    s.transcript(*t->as_string());
  if (const auto* st = script->find("stream"); st && st->is_object()) {
    vesko::standin::StreamScript ss;
    ss.on_start = texts_of(st->find("on_start"));
    ss.on_audio = texts_of(st->find("on_audio"));
    ss.on_stop = texts_of(st->find("on_stop"));
    ss.close_after_stop = flag_of(st->find("close_after_stop"));
    ss.stop_reading_after_start = flag_of(st->find("stop_reading_after_start"));
    if (const auto* r = st->find("refuse_status"); r && r->as_i64())
      ss.refuse_status = static_cast<int>(*r->as_i64());
    s.stream(ss);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (a == "--script" && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::cerr << "usage: vesko-standin [--port N] [--script FILE]\n";
      return 2;
    }
  }
  vesko::standin::Standin standin(port);
  if (!script.empty() && !load(standin, script)) return 1;
  std::signal(SIGINT, [](int) { stop = 1; });
  std::signal(SIGTERM, [](int) { stop = 1; });
  std::cout << "listening on " << standin.url() << " (account " << vesko::standin::kUsername
            << " / " << vesko::standin::kPassword << ")" << std::endl;
  // Each request served, a line each as it comes ("GET /v1/me"), so that a run of the real
  // program can be checked from outside.
  std::size_t told = 0;
  auto tell = [&] {
    const auto served = standin.requests();
    for (; told < served.size(); ++told)
      std::cout << "request " << served[told].method << " " << served[told].path << std::endl;
  };
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tell();
  }
  tell();
  return 0;
}
