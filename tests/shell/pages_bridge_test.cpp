// Which calls from a page are answered, and the texts of refusals.
#include <gtest/gtest.h>

#include "platform/webview.h"
#include "platform/webview_bridge.h"

namespace vesko::platform {
namespace {

// Checks, without a web view, the decisions and texts used when a page calls the program.
// Admission is judged from the window's label, the page's address and the command's name together,
// and one unsuitable part is enough for a refusal. The other tests pin down the wording of
// refusals and the quoting that turns text into a JavaScript literal.
TEST(Admission, OnlyTheProgramsPagesInItsWindowsAreAnswered) {
  using A = Admission;
  struct Case {
    const char* window;
    const char* uri;
    const char* command;
    Admission expected;
  };
  const Case cases[] = {
      {"main", "vesko://app/index.html", "get_settings", A::command},
      {"pill", "vesko://app/pill.html", "show_main", A::command},
      {"overlay", "vesko://app/overlay.html", "plugin:event|listen", A::listen},
      {"main", "vesko://app/", "plugin:event|unlisten", A::unlisten},
      {"main", "vesko://app", "plugin:event|listen", A::listen},
      // Shell commands other than event listen and unlisten don't exist for pages.
      {"main", "vesko://app/index.html", "plugin:dialog|open", A::refused},
      {"pill", "vesko://app/pill.html", "plugin:window|start_dragging", A::refused},
      {"main", "vesko://app/index.html", "plugin:event|emit", A::refused},
      // Another window, or a page of any other origin, gets nothing at all.
      {"settings", "vesko://app/index.html", "get_settings", A::refused},
      {"", "vesko://app/index.html", "plugin:event|listen", A::refused},
      {"main", "https://example.com/", "get_settings", A::refused},
      {"main", "vesko://app.example.com/index.html", "get_settings", A::refused},
      {"main", "vesko://app:8080/index.html", "get_settings", A::refused},
      {"main", "asset://localhost/%2Fx.html", "get_settings", A::refused},
      {"main", "", "get_settings", A::refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admit(c.window, c.uri, kAppOrigin, c.command), c.expected)
        << c.window << " " << c.uri << " " << c.command;
}

TEST(Admission, RefusalTexts) {
  // Pages receive these texts as the rejection of their call, so the wording must match to the
  // letter.
  EXPECT_EQ(not_allowed_text("plugin:dialog|open"),
            "Command plugin:dialog|open not allowed by ACL");
  EXPECT_EQ(not_found_text("no_such"), "Command no_such not found");
}

TEST(JsString, TextStaysOneInertStringLiteral) {
  struct Case {
    std::string in;
    const char* out;
  };
  // Expected values are mostly raw strings, where \n is a backslash and a letter. Escaping "<"
  // keeps "</script>" from ending a script element. The NUL row gives its length, 5, as the string
  // would otherwise end after "nul".
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and \\", R"("quote \" and \\")"},
      {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
      {"</script><b>", R"("\u003c/script>\u003cb>")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"ünï €", "\"ünï €\""},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vesko::platform
