// Driving a real web view from a test: running the main loop until a condition holds, and
// running script in the page for its answer, and a recording to play.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/webview.h"

namespace vesko::testing {

// A new folder below /tmp named after `prefix`, made HOME and the configuration, data and cache
// folders of everything the process starts after it, so a test touches nothing of the user's.
inline std::filesystem::path private_home(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  std::filesystem::path home(mkdtemp(tmpl.data()));
  setenv("HOME", home.c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    std::filesystem::create_directories(home / v);
    setenv(v, (home / v).c_str(), 1);
  }
  return home;
}

// Runs the main loop until `done` holds; false after `seconds`, which only a fault takes.
inline bool spin_until(const std::function<bool()>& done, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `body` as an async function in the page and gives the JSON text of its result, or
// "error: ..." when it threw.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
        if (error) {
          o->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* s = jsc_value_to_string(v);
          o->text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  EXPECT_TRUE(spin_until([&] { return out.done; })) << body;
  return out.text;
}
inline std::string run_js(platform::WebView& view, const std::string& body) {
  return run_js(view.native(), body);
}

// Seconds of a 440 Hz tone, 16 kHz mono 16-bit PCM, as the program keeps its recordings.
inline std::string tone_wav(int seconds) {
  const std::uint32_t rate = 16000, samples = rate * seconds, data = samples * 2;
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  for (std::uint32_t i = 0; i < samples; ++i)
    u16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 440 * i / rate))));
  return out;
}

}  // namespace vesko::testing
