/*
 * Drives parse_transcript_file from raw bytes to the finished TranscriptFile: size limit, file
 * signatures, decoding, clean-up of lines, choice of reader, and where title and date come from.
 * Tests go through the fixture's helpers: read() expects success, refusal() expects an error and
 * yields its kind, and body() flattens either form of result to one string to compare.
 * decode_utf16, windows1252_to_utf8 and clean_line are also called directly, where the whole path
 * would hide details such as control characters.
 */
#include "import/transcript_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/fixtures.h"

namespace vesko::import {
namespace {

using K = TranscriptError::Kind;
using testing::winter_ms;

class TranscriptReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_berlin_time(); }

  // A refusal is recorded as a failure with its sentence, and an empty TranscriptFile comes back
  // so the test can go on without reading a missing value.
  static TranscriptFile read(std::string_view bytes, std::string_view name = "file.txt") {
    auto r = parse_transcript_file(bytes, name);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : import_error_text(r.error()));
    return r.ok() ? *r : TranscriptFile{};
  }
  // The Empty returned on success is a filler: the check before it has already failed the test,
  // even where Empty is the expected kind.
  static K refusal(std::string_view bytes) {
    auto r = parse_transcript_file(bytes, "file.txt");
    EXPECT_FALSE(r.ok()) << bytes.substr(0, 40);
    return r.ok() ? K::Empty : r.error().kind;
  }
  // The text of written notes, or the segment texts joined by "|".
  static std::string body(const TranscriptFile& f) {
    if (auto* notes = std::get_if<MyNotes>(&f.body)) return notes->text;
    std::string out;
    for (const auto& s : std::get<Segments>(f.body).segments) {
      if (!out.empty()) out += '|';
      out += s.text;
    }
    return out;
  }
  static std::string data_file(const std::string& name) {
    std::ifstream in(std::string(VESKO_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(TranscriptReaderTest, SizeLimit) {
  // Exactly kMaxTranscriptBytes is still accepted; the newlines fill the file and are trimmed
  // away, which leaves a short body to compare.
  std::string at_limit(kMaxTranscriptBytes, '\n');
  at_limit.front() = 'x';
  EXPECT_EQ(body(read(at_limit)), "x");

  auto over = parse_transcript_file(std::string(kMaxTranscriptBytes + 1, 'a'), "x.txt");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(import_error_text(over.error()), "This file is 10 MB; Vesko reads files up to 10 MB.");
  auto bigger = parse_transcript_file(std::string(13'526'630, 'a'), "x.txt");  // 12.9 MiB
  ASSERT_FALSE(bigger.ok());
  // Whole megabytes are rounded down, 12.9 to 12, which is also why one byte over the limit is
  // reported as 10 MB.
  EXPECT_EQ(bigger.error().megabytes, 12u);
}

TEST_F(TranscriptReaderTest, SignaturesAndRefusals) {
  // A signature counts only when complete and at the very start: %PD and x%PDF are plain text.
  EXPECT_EQ(refusal("%PDF-1.7\n..."), K::Pdf);
  EXPECT_EQ(body(read("%PD")), "%PD");
  EXPECT_EQ(body(read("x%PDF")), "x%PDF");
  EXPECT_EQ(refusal(testing::make_zip({{"a.txt", "one"}})), K::Zip);
  EXPECT_EQ(refusal("\xEF\xBB\xBF"), K::Empty);
  EXPECT_EQ(refusal(" \t\r\n\n  \n"), K::Empty);
  EXPECT_EQ(refusal("\x01\x02\x1b\x7f"), K::Empty);
  // Nine of these 45 bytes are zero, a fifth, which is enough to refuse the file as not text.
  std::string binary = "abc" + std::string(9, '\0') + "defghijklmnopqrstuvwxyz0123456789";
  EXPECT_EQ(refusal(binary), K::NotText);
  // Zero bytes past the first 8,192 are not counted, and are then dropped.
  EXPECT_EQ(body(read(std::string(8192, 'a') + std::string(20, '\0') + "b")).back(), 'b');
}

TEST_F(TranscriptReaderTest, ErrorSentences) {
  const std::pair<TranscriptError, std::string> cases[] = {
      {TranscriptError::too_large(12), "This file is 12 MB; Vesko reads files up to 10 MB."},
      {TranscriptError::pdf(),
       "PDFs can't be imported yet. Export it as a Word (.docx), text or Markdown file instead."},
      {TranscriptError::zip(), "This is a zip archive. Unzip it, then import the files inside."},
      {TranscriptError::not_text(), "This doesn't look like a text file Vesko can read."},
      {TranscriptError::empty(), "The file is empty."},
      {TranscriptError::word("i/o error: short read"),
       "Couldn't read the Word file: i/o error: short read"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(import_error_text(e), text);
}

TEST_F(TranscriptReaderTest, Encodings) {
  // Lengths are given where the bytes hold zeros, which would otherwise end the string. Without a
  // byte-order mark, one broken byte among four good UTF-8 sequences is dropped and the text stays
  // UTF-8; with no good sequence, "only \xFF broken" is read as windows-1252, where FF is ÿ. The
  // literal is split before "a" to stop the hex escape from swallowing that letter.
  const std::pair<std::string, std::string> cases[] = {
      // After a UTF-8 byte-order mark broken bytes stay U+FFFD.
      {"\xEF\xBB\xBFgr\xC3\xBC\xFF\xC3", "gr\u00fc\uFFFD\uFFFD"},
      {std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {std::string("m\0e\0e\0t\0i\0n\0g\0", 14), "meeting"},
      {std::string("\0m\0e\0e\0t\0i\0n\0g", 14), "meeting"},
      {std::string("a\0b\0", 4), "ab"},  // too short to be taken as UTF-16
      {"caf\xE9", "caf\u00e9"},
      {"\x93quoted\x94 \x80 \x81", "\u201cquoted\u201d \u20ac"},  // windows-1252, U+0081 dropped
      {"\xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\xA7"
       "a \xFF",
       "\u00e9t\u00e9 \u00e0 \u00e7a"},
      {"only \xFF broken", "only \u00ff broken"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(body(read(bytes)), text) << text;
}

TEST_F(TranscriptReaderTest, Utf16Details) {
  // An unpaired high surrogate becomes U+FFFD and the unit after it is read again.
  std::string units(
      "\x3D\xD8"
      "A\0"
      "\x3D\xD8\x00\xDE"
      "\x00\xDC",
      10);
  // In little-endian order 3D D8 is D83D. Alone before A it becomes U+FFFD and A survives;
  // followed by DE00 it gives, in hex, 10000 + (3D << 10) + 200 = 1F600. The final DC00 has no
  // partner, so it becomes U+FFFD too.
  EXPECT_EQ(decode_utf16(units, ByteOrder::Little), "\uFFFDA\U0001F600\uFFFD");
  EXPECT_EQ(decode_utf16(std::string("A\0B", 3), ByteOrder::Little), "A");
  // 8D and 9D have no character in windows-1252 and keep their number as control characters.
  EXPECT_EQ(windows1252_to_utf8("\x8D\x9D\x9F\xA0"), "\u008D\u009D\u0178\u00A0");
}

TEST_F(TranscriptReaderTest, Normalisation) {
  // A lone \r is a line break and \r\n is one break, so this makes two.
  EXPECT_EQ(body(read("a\r\r\nb")), "a\n\nb");
  EXPECT_EQ(body(read("\n\n  indented  \t\nx\xC2\xA0y\x07z\n\n")), "indented\nx yz");
  TranscriptFile f = read("line one\t \r\n  second\n");
  // Leading spaces survive on later lines; only the start of the whole text is trimmed, as with
  // "indented" above.
  EXPECT_EQ(body(f), "line one\n  second");
  EXPECT_EQ(clean_line("a\tb\x01\xC2\x85\xC2\xA0\x7F"
                       "c"),
            "a\tb c");
}

TEST_F(TranscriptReaderTest, ReaderOfTheBody) {
  struct Case {
    std::string text;
    std::string kind;
  };
  // The WebVTT word must be in capitals and the SRT number bare; otherwise the cue falls through
  // to written notes. Blank lines before either are skipped.
  const Case cases[] = {
      {"\n\nWEBVTT - Meeting\n\n00:01.000 --> 00:02.000\nHi\n", "WebVTT subtitles"},
      {"webvtt\n\n00:01.000 --> 00:02.000\nHi\n", "Written notes"},
      {"\n\n1\n00:00:01,000 --> 00:00:02,000\nHi\n", "SRT subtitles"},
      {"1.\n00:00:01,000 --> 00:00:02,000\nHi\n", "Written notes"},
      {"Alice: Hi there.\nBob: Hello.\nAlice: Bye.\n", "Transcript with speakers"},
      {"[00:01] Alice: Hi.\n[00:05] Bob: Yes.\n[00:09] Alice: Bye.\n", "Transcript with times"},
      {"Just a few thoughts.\nNothing more.\n", "Written notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text).kind, c.kind) << c.text;
}

TEST_F(TranscriptReaderTest, HtmlPages) {
  TranscriptFile f = read(
      "<!DOCTYPE html><html><head><title>Page title</title></head><body>"
      "<h1>Weekly sync</h1><p>Alice: Hello there.</p><p>Bob: Hi.</p><p>Alice: Bye.</p>"
      "</body></html>");
  EXPECT_EQ(f.kind, "Transcript with speakers");
  EXPECT_EQ(f.title, "Weekly sync");  // the body's heading wins over the page title
  EXPECT_EQ(body(f), "Hello there.|Hi.|Bye.");

  TranscriptFile notes = read("<html><title>Page title</title><p>Some prose.</p></html>");
  EXPECT_EQ(notes.kind, "Written notes");
  EXPECT_EQ(notes.title, "Page title");
  EXPECT_EQ(body(notes), "Some prose.");
}

TEST_F(TranscriptReaderTest, WordDocuments) {
  const std::string core =
      "<cp:coreProperties><dc:title>Doc title</dc:title>"
      "<dcterms:created>2024-02-01T09:00:00Z</dcterms:created></cp:coreProperties>";
  const std::string turns = testing::paragraph("Alice Smith 00:00:05") +
                            testing::paragraph("Hello there.") +
                            testing::paragraph("Bob Jones 00:00:10") + testing::paragraph("Hi.") +
                            testing::paragraph("Alice Smith 00:00:15") + testing::paragraph("Bye.");

  TranscriptFile plain = read(testing::make_docx(turns, core), "20240105_103000.docx");
  EXPECT_EQ(plain.kind, "Transcript with times");
  EXPECT_EQ(plain.title, "Doc title");
  // The document's creation date comes before the date in the file name.
  EXPECT_EQ(plain.date_ms, testing::utc_ms(2024, 2, 1, 9, 0));

  TranscriptFile headed =
      read(testing::make_docx(
               testing::paragraph("# Planning") + testing::paragraph("Date: March 4, 2024") + turns,
               core),
           "x.docx");
  // A heading and a date line in the text outrank the title and creation date in the properties.
  EXPECT_EQ(headed.title, "Planning");
  EXPECT_EQ(headed.date_ms, winter_ms(2024, 3, 4));

  TranscriptFile prose =
      read(testing::make_docx(testing::paragraph("Thoughts.")), "Standup 2024-01-05.docx");
  EXPECT_EQ(prose.kind, "Written notes");
  EXPECT_EQ(prose.date_ms, winter_ms(2024, 1, 5));

  EXPECT_EQ(refusal(testing::make_docx("<w:p/>")), K::Empty);
}

TEST_F(TranscriptReaderTest, SubtitleDatesComeBeforeTheDocumentsDate) {
  std::string docx = testing::make_docx(
      testing::paragraph("WEBVTT") + "<w:p></w:p>" + testing::paragraph("00:01.000 --> 00:02.000") +
          testing::paragraph("Hi"),
      "<cp:coreProperties><dcterms:created>2024-02-01T09:00:00Z</dcterms:created>"
      "</cp:coreProperties>");
  // Here the file name's date wins over the creation date, the reverse of the Word transcript
  // above; GMT makes it UTC.
  TranscriptFile f = read(docx, "GMT20240105-103000_Recording.docx");
  EXPECT_EQ(f.kind, "WebVTT subtitles");
  EXPECT_EQ(f.date_ms, testing::utc_ms(2024, 1, 5, 10, 30));
}

TEST_F(TranscriptReaderTest, FilesBesideTheTests) {
  TranscriptFile srt = read(data_file("standup.srt"), "standup.srt");
  EXPECT_EQ(srt.kind, "SRT subtitles");
  // Asserted so that indexing segment 1 below stays in range.
  ASSERT_EQ(std::get<Segments>(srt.body).segments.size(), 3u);
  EXPECT_EQ(std::get<Segments>(srt.body).segments[1].speaker, "Bob");

  TranscriptFile vtt = read(data_file("review.vtt"), "review.vtt");
  EXPECT_EQ(vtt.kind, "WebVTT subtitles");
  // The name review.vtt holds no date, so this one comes from the contents.
  EXPECT_EQ(vtt.date_ms, winter_ms(2024, 1, 5));

  TranscriptFile notes = read(data_file("minutes-cp1252.txt"), "minutes.txt");
  EXPECT_EQ(notes.kind, "Written notes");
  EXPECT_EQ(notes.title, "Caf\u00e9 planning");
}

}  // namespace
}  // namespace vesko::import
