/*
 * Checks that escape_markup turns text into markup that reads as the same text, with quotes
 * replaced only on request.
 */
#include "base/markup.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(EscapeMarkup, TagsAndReferencesBecomeTextAndQuotesOnlyInAttributes) {
  struct Case {
    const char* text;
    Quotes quotes;
    const char* want;
  };
  // References already in the text get no special treatment: &lt; becomes &amp;lt;, so escaping
  // twice changes the text twice.
  const Case cases[] = {
      {"", Quotes::kept, ""},
      {"<b>Ana & Ben</b>", Quotes::kept, "&lt;b&gt;Ana &amp; Ben&lt;/b&gt;"},
      {"&lt;", Quotes::kept, "&amp;lt;"},
      {"say \"hi\" it's", Quotes::kept, "say \"hi\" it's"},
      {"say \"hi\" it's", Quotes::escaped, "say &quot;hi&quot; it's"},
      {"Zoë → ok", Quotes::escaped, "Zoë → ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_markup(c.text, c.quotes), c.want) << c.text;
}

}  // namespace
}  // namespace vesko
