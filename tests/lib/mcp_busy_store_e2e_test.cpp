// The tools server as its own process, writing while the application's store is busy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "store/entries.h"
#include "store/history.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using testing_support::own_folders;
using testing_support::read_all;
using testing_support::start_child;
using testing_support::wait_child;

// Four threads of the application keep writing through its one store while `vesko mcp` adds
// tags to three notes. Each tag is its own short transaction that must find a gap between the
// application's commits; not one of them may fail with "database is locked". Done a few times
// over, since a lost race shows only now and then.
TEST(McpBesideBusyApp, EveryTagIsWrittenWhileTheAppWrites) {
  constexpr int kRounds = 4;
  constexpr int kNotes = 3;
  constexpr int kTagsPerNote = 20;  // the most a note keeps
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing_support::TempDir root("vesko-mcp-busy");
    auto env = own_folders(root.path());
    const fs::path data = root.path() / "data" / "com.korvenal.vesko";
    fs::create_directories(data);
    const fs::path config = root.path() / "config" / "com.korvenal.vesko";
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << R"({"mcp_enabled": true})";
    store::History app((data / "history.db").string());

    std::vector<std::int64_t> tagged;
    for (int i = 0; i < kNotes + 1; ++i) {
      Note n;
      n.title = "Note " + std::to_string(i);
      n.segments.push_back(Segment{"Ana", 0, 5, "We met and talked about the plan."});
      auto id = store::insert_note(app, n);
      ASSERT_TRUE(id.ok()) << id.error();
      tagged.push_back(*id);
    }
    const std::int64_t busy_note = tagged.back();
    tagged.pop_back();

    std::string requests;
    int next_id = 1;
    for (std::int64_t note : tagged)
      for (int t = 0; t < kTagsPerNote; ++t)
        requests += R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"add_tag",)"
                    R"("arguments":{"note_id":)" +
                    std::to_string(note) + R"(,"tag":"tag-)" + std::to_string(t) + R"("}},"id":)" +
                    std::to_string(next_id++) + "}\n";

    std::atomic<bool> stop{false};
    std::atomic<int> app_writes{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; !stop; ++i) {
          bool ok;
          if (w % 2 == 0) {
            store::NewEntry e;
            e.text = "dictated text " + std::to_string(i);
            e.app = "Editor";
            ok = store::insert_entry(app, e).ok();
          } else {
            auto r = store::update_note(app, busy_note, [&](Note& n) {
              n.my_notes = "edit " + std::to_string(w) + " " + std::to_string(i);
            });
            ok = r.ok();
          }
          if (ok) ++app_writes;
        }
      });

    auto child = start_child({VESKO_BINARY, "mcp"}, env);
    ASSERT_EQ(write(child.stdin_fd, requests.data(), requests.size()),
              static_cast<ssize_t>(requests.size()));
    close(child.stdin_fd);
    std::string out = read_all(child.stdout_fd);
    std::string err = read_all(child.stderr_fd);
    stop = true;
    for (auto& t : writers) t.join();

    EXPECT_EQ(wait_child(child.pid), 0) << err;
    EXPECT_GT(app_writes.load(), 0);
    EXPECT_EQ(out.find("locked"), std::string::npos) << out;
    EXPECT_EQ(out.find(R"("isError":true)"), std::string::npos) << out;
    for (std::int64_t note : tagged) {
      auto n = store::get_note(app, note);
      ASSERT_TRUE(n.ok() && *n) << (n.ok() ? "gone" : n.error());
      EXPECT_EQ((*n)->tags.size(), static_cast<std::size_t>(kTagsPerNote));
    }
  }
}

}  // namespace
}  // namespace vesko
