#include "import/html.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesko::import {
namespace {

TEST(ReadHtml, BlocksBecomeLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"<p>Hello <b>world</b></p><p>Again</p>", "Hello world\n\nAgain\n"},
      {"<h2>Agenda</h2><ul><li>One</li><li>Two</li><li></li></ul>", "## Agenda\n\n- One\n- Two\n"},
      {"<h1>A</h1>", "# A\n"},
      {"<H0>A</H0>", "# A\n"},
      {"<h4>A</h4>", "#### A\n"},
      {"<h7>A</h7>", "###### A\n"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a  b\n"},
      {"<div>one<br>two<br/>three</div>", "one\ntwo\nthree\n"},
      {"<p>Line breaks\n   in the\tsource</p>", "Line breaks in the source\n"},
      {"<p>  leading</p>\n\n\n<p>after gap</p>", "leading\n\nafter gap\n"},
      {"a < b and x<3", "a < b and x<3\n"},
      {"<!-- note -->shown", "shown\n"},
      {"before<!-- never closed <p>lost</p>", "before\n"},
      {"<p>&lt;p&gt; stays text</p>", "<p> stays text\n"},
      {"broken <a href='x'", "broken <a href='x'\n"},
  };
  for (const auto& [page, text] : cases) EXPECT_EQ(read_html(page).text, text) << page;
}

TEST(ReadHtml, TitleScriptsAndStyles) {
  HtmlText page = read_html(
      "<head><title>Weekly &amp; sync</title><style>p { color: red }</style></head>"
      "<body>Text</body>");
  EXPECT_EQ(page.text, "Text\n");
  EXPECT_EQ(page.title, "Weekly & sync");

  // Tags inside a script do not end it; only its closing tag does, in any case.
  EXPECT_EQ(read_html("<script>if (a<b) { x = '</p>'; }</SCRIPT>Text").text, "Text\n");
  // Without a closing tag anywhere after it, nothing is hidden.
  EXPECT_EQ(read_html("<script>var s = 1;<p>kept</p>").text, "var s = 1;\nkept\n");
  EXPECT_EQ(read_html("<title>   </title>x").title, std::nullopt);
  EXPECT_EQ(read_html("<title/>x</title>").title, std::nullopt);
}

TEST(DecodeEntities, KnownReferencesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"&bull; item", "\u2022 item"},
      {"a&nbsp;b", "a b"},
      {"&#8211;", "\u2013"},
      {"&#x1F600;&#X41;&#+65;&#x+41;", "\U0001F600AAA"},
      {"&#0;", std::string(1, '\0')},
      {"&eacute;&Ccedil;&yuml;&ldquo;x&rdquo;", "\u00e9\u00c7\u00ff\"x\""},
      {"&unknown;", "&unknown;"},
      {"&amp", "&amp"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&Ecirc;&AMP;", "&Ecirc;&AMP;"},
      {"&#x;&#;", "&#x;&#;"},
      {"&&amp;", "&&"},
      {"&verylongname;", "&verylongname;"},
      {"fish & chips; &lt;", "fish & chips; <"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_entities(in), out) << in;
}

TEST(LooksLikeHtml, PagesAndTextWithSomeMarkup) {
  EXPECT_TRUE(looks_like_html("<!DOCTYPE HTML><p>x"));
  EXPECT_TRUE(looks_like_html("\n  <html lang=en>"));
  EXPECT_TRUE(looks_like_html("<meta charset=utf-8><div>x</div>"));
  EXPECT_TRUE(looks_like_html("<span>a</span><p class=x>b"));
  EXPECT_FALSE(looks_like_html("# Notes\n<div>inline</div>"));
  EXPECT_FALSE(looks_like_html("<b>bold</b> only"));
  EXPECT_FALSE(looks_like_html(""));
  // Only the first 2,000 characters are examined.
  EXPECT_FALSE(looks_like_html("<x>" + std::string(2000, 'a') + "<div>"));
}

}  // namespace
}  // namespace vesko::import
