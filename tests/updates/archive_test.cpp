// The update's archive as tar writes it, and every archive that must not be installed.
#include "updates/archive.h"

#include <gtest/gtest.h>

#include "support/archive.h"

namespace vesko::updates {
namespace {

using testing_support::tar_of;

TEST(UpdateArchive, BothProgramsAreReadInEitherOrderAndFormat) {
  // Tar stores data in 512-byte blocks, so the two sizes cover both ends of a member: 70,001 bytes
  // are 136 full blocks and 369 bytes, followed by padding that must not end up in the command,
  // while 1,024 bytes fill two blocks exactly and leave no padding to skip.
  const std::string command(70'001, 'c'), part(1'024, 'w');
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--format=ustar"}, {"--format=v7"}, {"--format=oldgnu"}}) {
    for (bool window_first : {false, true}) {
      std::vector<std::pair<std::string, std::string>> files = {{"vesko", command},
                                                                {"vesko-window", part}};
      if (window_first) std::swap(files[0], files[1]);
      const std::string archive = tar_of(files, options);  // the pair views into it
      auto pair = read_update_archive(archive);
      ASSERT_TRUE(pair.ok()) << (options.empty() ? "gnu" : options[0]) << ": " << pair.error();
      EXPECT_EQ(pair->command, command);
      EXPECT_EQ(pair->window_part, part);
    }
  }
}

TEST(UpdateArchive, AnythingButThePairIsRefused) {
  const std::string good = tar_of({{"vesko", "command"}, {"vesko-window", "window part"}});
  std::string damaged = good;
  // Turns the k of vesko into j without touching the header's stored checksum, so the header no
  // longer adds up.
  damaged[3] ^= 1;  // in the first file's name
  // Two cases cut at block offsets. In `good`, header, command and header take 512 bytes each, so
  // the window part starts at 1536 and a cut at 1539 leaves 3 of its 11 bytes. In the doubled
  // archive, the first 2048 bytes are both headers with their data but no end marker, so the
  // second archive's vesko follows as a further entry.
  struct Case {
    const char* what;
    std::string archive;
    const char* error;
  } cases[] = {
      {"nothing", "", "ends inside a header"},
      {"the command alone", tar_of({{"vesko", "command"}}), "holds no vesko-window"},
      {"the window part alone", tar_of({{"vesko-window", "w"}}), "holds no vesko"},
      {"a third file", tar_of({{"vesko", "c"}, {"vesko-window", "w"}, {"notes.txt", "n"}}),
       "a file it shouldn't: notes.txt"},
      {"the pair in a folder", tar_of({{"v/vesko", "c"}, {"v/vesko-window", "w"}}),
       "a file it shouldn't: v/vesko"},
      {"an empty command", tar_of({{"vesko", ""}, {"vesko-window", "w"}}), "vesko is empty"},
      {"cut short", good.substr(0, 1539), "ends inside vesko-window"},
      {"a damaged header", damaged, "damaged"},
      {"the command twice",
       tar_of({{"vesko", "c"}, {"vesko-window", "w"}}).substr(0, 2048) + tar_of({{"vesko", "c2"}}),
       "holds vesko twice"},
  };
  for (const auto& c : cases) {
    auto pair = read_update_archive(c.archive);
    ASSERT_FALSE(pair.ok()) << c.what;
    EXPECT_NE(pair.error().find(c.error), std::string::npos) << c.what << ": " << pair.error();
  }
}

}  // namespace
}  // namespace vesko::updates
