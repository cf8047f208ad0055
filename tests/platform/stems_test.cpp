// Pure helpers of the opener and the front-application probe.
#include <gtest/gtest.h>

#include "platform/front_app.h"
#include "platform/open.h"

namespace vesko::platform {
namespace {

TEST(ExecutableStem, DropsTheLastExtensionOnly) {
  // Only a dot inside the last path component counts, and not one that starts the name:
  // "/home/a.b/tool" stays "tool" and ".hidden" stays whole. A path with no last component has no
  // stem.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/usr/bin/code", "code"},
      {"/opt/tools/PuTTY.exe", "PuTTY"},
      {"/srv/archive.tar.gz", "archive.tar"},
      {"/home/a/.hidden", ".hidden"},
      {"/home/a.b/tool", "tool"},
      {"tool.sh", "tool"},
      {"/usr/bin/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, stem] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(executable_stem(path), stem);
  }
}

TEST(HasUriScheme, TellsLinksFromPaths) {
  // A scheme starts with a letter and runs to the first colon through letters, digits, "+", "-"
  // and "." only. In "/home/a/notes:1.md" the slash comes before the colon, so it is a path.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a", true},
      {"mailto:a@example.com", true},
      {"file:///tmp/x", true},
      {"x-scheme+v1.2:thing", true},
      {"/home/a/notes:1.md", false},
      {"notes.md", false},
      {"1http://x", false},
      {"", false},
      {"-a:b", false},
  };
  for (const auto& [target, want] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(has_uri_scheme(target), want);
  }
}

TEST(OpenFailureText, SaysWhatHappenedWhereTheSystemTellsIt) {
  // Codes 15 and 1 have fixed texts that leave out the system's message; 0 shows the fallback,
  // which quotes both code and message.
  const std::pair<int, const char*> cases[] = {
      {15,
       "No application on this computer opens this kind of item. Install one for it and "
       "try again."},
      {1, "The system couldn't find it. It may have been moved or deleted."},
      {0, "The system couldn't open it (error 0: Launch failed)"},
  };
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(open_failure_text(code, "Launch failed"), want);
  }
}

}  // namespace
}  // namespace vesko::platform
