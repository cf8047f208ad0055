// The command runs only a window part that nobody but its owner, the user or root, can change:
// anything else beside it could be made to run as whoever starts Vesko.
#include "lib/entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesko {
namespace {

TEST(CheckWindowPart, RunsOnlyAFileThatNobodyElseCanChange) {
  constexpr uid_t kUser = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* refusal;  // a part of the sentence, or nullptr when the file may run
  } cases[] = {
      {S_IFREG | 0755, 0, nullptr},
      {S_IFREG | 0755, kUser, nullptr},
      {S_IFREG | 0700, kUser, nullptr},
      {S_IFREG | 0555, 0, nullptr},
      {S_IFREG | 0755, 1001, "belongs to another user (uid 1001)"},
      {S_IFREG | 0775, 0, "users other than its owner can change it (mode 0775)"},
      {S_IFREG | 0757, kUser, "users other than its owner can change it (mode 0757)"},
      {S_IFREG | 04777, kUser, "(mode 4777)"},
      {S_IFDIR | 0755, 0, "it is not a regular file"},
      {S_IFIFO | 0755, kUser, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " owner " << c.owner);
    const Status fit = check_window_part("/opt/vesko/vesko-window", c.mode, c.owner, kUser);
    if (!c.refusal) {
      EXPECT_TRUE(fit.ok()) << fit.error();
      continue;
    }
    ASSERT_FALSE(fit.ok());
    EXPECT_NE(fit.error().find(c.refusal), std::string::npos) << fit.error();
    EXPECT_TRUE(fit.error().starts_with("Vesko won't start /opt/vesko/vesko-window: "))
        << fit.error();
    EXPECT_NE(fit.error().find("Install Vesko again"), std::string::npos) << fit.error();
  }
}

}  // namespace
}  // namespace vesko
