// vesko-standin: the stand-in service as a program, for trying the application against it.
//
//   vesko-standin [--port N] [--script FILE]
//
// FILE is a JSON object: {"routes": [{"method": "POST", "path": "/auth/login", "status": 200,
// "body": "{...}", "delay_ms": 0, "drop": false}, ...], "stream": {"on_start": [...],
// "on_audio": [...], "on_stop": [...], "close_after_stop": false, "refuse_status": 401}}.
// It prints the address it listens on and serves until it is interrupted.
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
      reply.status =
          static_cast<int>(r.find("status") ? r.find("status")->as_i64().value_or(200) : 200);
      reply.body = text_of(r.find("body"));
      if (const auto* d = r.find("delay_ms"))
        reply.delay = std::chrono::milliseconds(d->as_i64().value_or(0));
      if (const auto* d = r.find("drop")) reply.drop = d->as_bool().value_or(false);
      s.on(text_of(r.find("method"), "GET"), text_of(r.find("path"), "/"), reply);
    }
  }
  if (const auto* st = script->find("stream"); st && st->is_object()) {
    vesko::standin::StreamScript ss;
    ss.on_start = texts_of(st->find("on_start"));
    ss.on_audio = texts_of(st->find("on_audio"));
    ss.on_stop = texts_of(st->find("on_stop"));
    if (const auto* c = st->find("close_after_stop"))
      ss.close_after_stop = c->as_bool().value_or(false);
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
  std::cout << "listening on " << standin.url() << std::endl;
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
