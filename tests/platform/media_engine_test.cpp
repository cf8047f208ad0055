// The media engine's plugin list is made for the web processes by the window application started
// afresh as a helper: the engine itself, which keeps the whole list and its code once started,
// never starts here.
#include "platform/media_engine.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "common/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

bool plugins_listed(const fs::path& cache) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache / "gstreamer-1.0", ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("registry.") && name.ends_with(".bin")) return true;
  }
  return false;
}

TEST(MediaEngine, ListsThePluginsInAHelperAndNeverStartsTheEngineHere) {
  testing_support::TempDir cache("vesko-media");
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);

  const std::string program = std::string(VESKO_BINARY) + "-window";
  platform::prepare_media_engine(program);
  platform::prepare_media_engine(program);  // once is enough

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!plugins_listed(cache.path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(plugins_listed(cache.path()));
  EXPECT_FALSE(gst_is_initialized());
}

}  // namespace
}  // namespace vesko
