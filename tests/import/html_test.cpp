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

TEST(ReadHtml, PagesFromDocumentToolsKeepTheirLinesApart) {
  const std::pair<std::string, std::string> cases[] = {
      // A definition list, as API references write them.
      {"<dl><dt>failure</dt><dd>xsltAddKey</dd><dt>next</dt><dd>more</dd></dl>",
       "failure\nxsltAddKey\nnext\nmore\n"},
      // A generated table of contents: a nested definition list of links.
      {"<div class=\"toc\"><p><b>Table of Contents</b></p><dl class=\"toc\"><dt><span "
       "class=\"chapter\"><a href=\"#a\">1. Intro</a></span></dt><dd><dl><dt><span><a "
       "href=\"#b\">1.1. Setup</a></span></dt></dl></dd></dl></div>",
       "Table of Contents\n\n1. Intro\n\n1.1. Setup\n"},
      // A code listing keeps its lines.
      {"<p>Run:</p><pre class=\"programlisting\">int main() {\n  return 0;\n}</pre>after",
       "Run:\n\nint main() {\nreturn 0;\n}\nafter\n"},
      // Cells whose closing tags the page leaves out.
      {"<table><tr><th>Name<th>Value<tr><td>a<td>b</table>", "Name  Value\na  b\n"},
      {"<figure>photo<figcaption>caption</figcaption></figure>", "photo\ncaption\n"},
  };
  for (const auto& [page, text] : cases) EXPECT_EQ(read_html(page).text, text) << page;
}

TEST(ReadHtml, XhtmlPageWithAnXmlDeclaration) {
  const std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML "
      "1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html "
      "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Minutes</title></head><body><p>First "
      "line</p></body></html>";
  EXPECT_TRUE(looks_like_html(page));
  HtmlText read = read_html(page);
  EXPECT_EQ(read.text, "First line\n");
  EXPECT_EQ(read.title, "Minutes");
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
      // The whole table of the HTML standard, names of one character up to the longest, some
      // of them standing for two characters.
      {"&Ecirc;&AMP;&para;&aring;&le;", "\u00ca&\u00b6\u00e5\u2264"},
      {"&CounterClockwiseContourIntegral;&NotEqualTilde;", "\u2233\u2242\u0338"},
      {"&CounterClockwiseContourIntegrals;", "&CounterClockwiseContourIntegrals;"},
      {"&ecirc", "&ecirc"},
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
  // Comments and XML declarations in front are passed over: a licence header of any length.
  const std::string licence = "<!--\n" + std::string(3000, 'L') + "\n-->\n";
  EXPECT_TRUE(looks_like_html(licence + "<html><body>x</body></html>"));
  EXPECT_TRUE(looks_like_html("<?xml version=\"1.0\"?>" + licence + "<div>x</div>"));
  EXPECT_FALSE(looks_like_html(licence + "# Notes"));
  EXPECT_FALSE(looks_like_html("<!-- never closed <html>"));
  // Only the first 2,000 characters after them are examined.
  EXPECT_FALSE(looks_like_html("<x>" + std::string(2000, 'a') + "<div>"));
}

}  // namespace
}  // namespace vesko::import
