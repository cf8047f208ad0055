// Whether the program is recording from the microphone, as the test session's sound server
// shows it.
#pragma once

#include <string>

#include <glib.h>

namespace vesko::testing_support {

// True when the sound server has a record stream of this program's open and running on the
// microphone, as `pactl list source-outputs` shows it.
inline bool microphone_open() {
  gchar* argv[] = {const_cast<gchar*>("pactl"), const_cast<gchar*>("list"),
                   const_cast<gchar*>("source-outputs"), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, nullptr))
    return false;
  const std::string listed = out ? out : "";
  g_free(out);
  // One block per stream; the program names its microphone stream "Microphone".
  for (std::size_t at = 0; (at = listed.find("Source Output #", at)) != std::string::npos;) {
    const std::size_t end = listed.find("Source Output #", at + 1);
    const std::string block = listed.substr(at, end == std::string::npos ? end : end - at);
    if (block.find("media.name = \"Microphone\"") != std::string::npos &&
        block.find("application.name = \"Vesko\"") != std::string::npos &&
        block.find("Corked: no") != std::string::npos)
      return true;
    at = end;
  }
  return false;
}

}  // namespace vesko::testing_support
