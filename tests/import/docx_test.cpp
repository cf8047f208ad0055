/*
 * Checks how Word files are turned into plain text, a title and a creation date, using small
 * archives built in memory so that no sample files are needed. Most cases wrap a snippet of
 * document XML in a zip, pass it through the reader and compare the result with an exact expected
 * value. The refusal cases tell apart two kinds of error, and the last tests call the timestamp
 * and XML element helpers directly.
 */
#include "import/docx.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"

namespace vesko::import {
namespace {

using testing::make_docx;
using testing::make_zip;
using testing::paragraph;

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. A
// failed read is recorded and an empty result returned, so the caller's own comparisons still run.
DocxText read_ok(const std::string& bytes) {
  auto r = read_docx(bytes);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : import_error_text(r.error()));
  return r.ok() ? *r : DocxText{};
}

TEST(ReadDocx, BodyText) {
  struct Case {
    std::string body;
    std::string text;
  };
  // Each paragraph that is closed ends in one newline, even an empty `<w:p></w:p>`, while the
  // self-closed `<w:p/>` adds nothing. A tab becomes two spaces and a list item starts with "- ".
  const Case cases[] = {
      {paragraph("Hello") + "<w:p><w:r><w:t>Wor</w:t></w:r><w:r><w:br/><w:t>ld</w:t></w:r></w:p>",
       "Hello\nWor\nld\n"},
      {paragraph("&lt;b&gt; &amp; &#8211;"), "<b> & \u2013\n"},
      {"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/></w:numPr></w:pPr><w:r><w:t>First</w:t>"
       "</w:r></w:p>",
       "- First\n"},
      {"<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>", "a  b\n"},
      {"<w:p><w:r><w:t>Spl</w:t></w:r><w:r><w:t>it</w:t></w:r></w:p><w:p/>" + paragraph("x"),
       "Split\nx\n"},
      {"<w:p></w:p>" + paragraph("after empty"), "\nafter empty\n"},
      // A text box stands in mc:Choice and again in mc:Fallback; it is read once.
      {"<w:p><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>box</w:t></mc:Choice>"
       "<mc:Fallback><w:pict><w:t>box</w:t></w:pict></mc:Fallback></mc:AlternateContent>"
       "</w:p>",
       "box\n"},
      {"<w:p><w:r><w:delText>gone</w:delText><w:instrText>PAGE</w:instrText><w:t>kept</w:t>"
       "</w:r></w:p>",
       "kept\n"},
      // An opening run with no closing tag ends the scan: what came before stays.
      {paragraph("before") + "<w:p><w:r><w:t>lost", "before\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(make_docx(c.body)).text, c.text) << c.body;
}

TEST(ReadDocx, TitleAndCreationDate) {
  const std::string core =
      "<cp:coreProperties><dc:title>  Weekly &amp; sync  </dc:title>"
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-03-01T09:30:00+01:00</dcterms:created>"
      "</cp:coreProperties>";
  DocxText d = read_ok(make_docx(paragraph("x"), core));
  EXPECT_EQ(d.title, "Weekly & sync");
  // 09:30 at +01:00 is 08:30 UTC.
  EXPECT_EQ(d.date_ms, testing::utc_ms(2024, 3, 1, 8, 30));

  // A self-closed title and a date without a time both count as absent, and neither makes the read
  // fail.
  DocxText bare = read_ok(make_docx(paragraph("x"),
                                    "<cp:coreProperties><dc:title/><dcterms:created>2024-03-01"
                                    "</dcterms:created></cp:coreProperties>"));
  EXPECT_EQ(bare.title, std::nullopt);
  EXPECT_EQ(bare.date_ms, std::nullopt);

  DocxText none = read_ok(make_docx(paragraph("x")));
  EXPECT_EQ(none.title, std::nullopt);
  EXPECT_EQ(none.date_ms, std::nullopt);
}

TEST(ReadRfc3339, OffsetsAndForms) {
  using testing::utc_ms;
  // The offset is subtracted: 09:30 at -02:30 is 12:00 UTC, and the fraction .250 adds 250 ms. A
  // time without an offset is refused, not taken as local or UTC.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"2024-03-01T09:30:00Z", utc_ms(2024, 3, 1, 9, 30)},
      {"2024-03-01T09:30:00.250-02:30", utc_ms(2024, 3, 1, 12, 0) + 250},
      {"2024-03-01T09:30:00", std::nullopt},
      {"2024-02-30T09:30:00Z", std::nullopt},
      {"2024-03-01T09:30:00Zjunk", std::nullopt},
      {"2024-03-01", std::nullopt},
  };
  for (const auto& [in, ms] : cases) EXPECT_EQ(read_rfc3339_ms(in), ms) << in;
}

TEST(ReadDocx, StoredEntriesAreRead) {
  // The document part is the archive's only entry, so this also shows that the text is read
  // without any of a Word file's other parts.
  std::string stored = make_zip({{"word/document.xml", paragraph("plain"), true}});
  EXPECT_EQ(read_ok(stored).text, "plain\n");
}

TEST(ReadDocx, Refusals) {
  // An intact archive that lacks the document part gives Kind::Zip; one that can't be opened or
  // unpacked gives Kind::Word.
  auto other = read_docx(make_zip({{"a.txt", "one"}, {"b.txt", "two"}}));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, TranscriptError::Kind::Zip);

  // The name is matched exactly.
  auto cased = read_docx(make_zip({{"Word/Document.xml", paragraph("x")}}));
  ASSERT_FALSE(cased.ok());
  EXPECT_EQ(cased.error().kind, TranscriptError::Kind::Zip);

  std::string whole = make_docx(paragraph("Hello"));
  // A zip's directory of entries stands at its end, so losing the last 30 bytes makes the archive
  // unreadable although the document's data comes first.
  auto cut = read_docx(whole.substr(0, whole.size() - 30));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, TranscriptError::Kind::Word);
  // rfind from position 0 returns 0 only if the text starts with this prefix; the detail after the
  // colon is left open.
  EXPECT_EQ(
      import_error_text(cut.error()).rfind("Couldn't read the Word file: invalid Zip archive: ", 0),
      0u)
      << import_error_text(cut.error());

  // Damage inside the compressed data of the document part: the entry's read fails.
  std::string body = paragraph(std::string(4000, 'a') + "tail");
  std::string zip = make_zip({{"word/document.xml", body}});
  // 17 is the length of "word/document.xml". The first match is in the local header, since the
  // directory that repeats the name comes later.
  std::size_t data = zip.find("word/document.xml") + 17;  // the local header's name, then data
  // XOR with a nonzero value changes every byte it touches. The names stay intact, so the entry is
  // still found and only its contents are bad.
  for (std::size_t i = data + 4; i < data + 40; ++i) zip[i] = static_cast<char>(zip[i] ^ 0x5A);
  auto damaged = read_docx(zip);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().kind, TranscriptError::Kind::Word);
  EXPECT_FALSE(damaged.error().message.empty());
}

TEST(XmlElementText, PrefixMatchAndClosingTag) {
  EXPECT_EQ(xml_element_text("<a><dc:title x=\"1\"> T </dc:title>", "dc:title"), "T");
  // The opening tag is matched by prefix, so `<dc:titles>` is taken for the title. The closing tag
  // must match in full: `</dc:titles>` is passed over and the text runs on to `</dc:title>`.
  EXPECT_EQ(xml_element_text("<dc:titles>x</dc:titles><dc:title>y</dc:title>", "dc:title"),
            "x</dc:titles><dc:title>y");
  EXPECT_EQ(xml_element_text("<dc:title>open", "dc:title"), std::nullopt);
  EXPECT_EQ(xml_element_text("", "dc:title"), std::nullopt);
}

}  // namespace
}  // namespace vesko::import
