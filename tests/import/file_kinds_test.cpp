/*
 * Checks how a file is classed as audio, PDF or text from its first bytes and its extension, and
 * the small helpers beside that: extensions, display names, believable file dates and the move
 * into a free name. The fixture gives each of its tests an empty temporary folder; a test puts
 * exact bytes there through write and passes the path on. Tests of plain path and number functions
 * use tables and touch no files.
 */
#include "import/file_kinds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/local_time.h"

namespace vesko::import {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class FileKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the folder differ between tests that run side by side.
    dir_ = fs::temp_directory_path() /
           ("vesko-import-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left files here; removing a folder that doesn't
    // exist is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
  // closed before the path is returned.
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(FileKindsTest, KindFromFirstBytesAndExtension) {
  using K = ImportKind;
  struct Case {
    std::string name;
    std::string bytes;
    ImportKind kind;
  };
  // Rows holding a zero byte need the s suffix, since a plain literal would end at the first zero.
  // Literals are split after \x20 and \x08 because the f that follows would be read as another hex
  // digit. The bytes FF FB are weak evidence: they give text for x.txt but audio for x.mp3 or a
  // name without an extension.
  const Case cases[] = {
      {"a.wav", "%PDF-1.4 more", K::pdf},
      {"doc.pdf", "plain words", K::text},  // the extension alone decides nothing
      {"x.bin", "RIFF\x10\0\0\0WAVEfmt "s, K::audio},
      {"x.txt", "RIFF\x10\0\0\0AVI LIST"s, K::text},  // not WAVE: later rules decide
      {"x.bin", "ID3", K::audio},
      {"x.txt", "OggS\0\x02"s, K::audio},
      {"x", "fLaC\0\0\0\x22"s, K::audio},
      {"x", "\x1A\x45\xDF\xA3\x9F", K::audio},
      {"x",
       "\0\0\0\x20"
       "ftypisom"s,
       K::audio},
      {"x.txt",
       "\0\0\0\x08"
       "free"s,
       K::audio},
      {"x.mp3", "\xFF\xFEh\0"s, K::text},
      {"x.mp3", "\xEF\xBB\xBFhi", K::text},
      {"x.txt", "\xFF\xFB", K::text},
      {"x.mp3", "\xFF\xFB", K::audio},
      {"x", "\xFF\xFB", K::audio},
      {"notes.MD", "\xFF\xF3 heading", K::text},
      {"x.FLAC", "", K::audio},
      {"empty.txt", "", K::text},
      {"song.Opus", "not magic", K::audio},
      {"doc.docx", "PK\x03\x04", K::text},
      // AIFF and AIFC recordings and WMA's ASF header, whatever their names say.
      {"x.txt", "FORM\0\0\x10\0AIFFCOMM"s, K::audio},
      {"x", "FORM\0\0\x10\0AIFCFVER"s, K::audio},
      {"x.txt", "FORM\0\0\x10\0ILBMBMHD"s, K::text},
      {"x.md", "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"s, K::audio},
      {"take.AIFF", "", K::audio},
      {"voice.wma", "not magic", K::audio},
  };
  for (const auto& c : cases) {
    // Several rows share a name; write truncates the old file, so only the present row's bytes are
    // judged.
    auto kind = sniff_import_kind(write(c.name, c.bytes));
    ASSERT_TRUE(kind.ok()) << c.name;
    EXPECT_EQ(*kind, c.kind) << c.name << " " << c.bytes;
  }
  auto missing = sniff_import_kind(dir_ / "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(sniff_import_kind(dir_).ok());  // a folder opens but can't be read

  // A named pipe nobody writes to must not block the worker.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mp3").c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer, so a blocking open would hang the test
  // here. No bytes arrive, and the extension decides as it does for the empty x.FLAC.
  auto pipe = sniff_import_kind(dir_ / "pipe.mp3");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(*pipe, K::audio);
}

TEST(ImportExtension, LastDotAndCase) {
  // A leading dot starts a hidden name, not an extension, and a dot in a folder's name doesn't
  // count. An extension that isn't valid UTF-8 comes back empty.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b/Talk.M4A", "m4a"}, {"archive.tar.gz", "gz"}, {".bashrc", ""},  {".notes.md", "md"},
      {"README", ""},          {"dir.d/file", ""},       {"bad.\xFF", ""},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(import_extension(path), ext) << path;
}

TEST(FileDisplayName, LastComponentOrWholePath) {
  // A trailing slash is ignored, while "/" and ".." name no file and give the whole path. A lone
  // E9 byte isn't valid UTF-8 and is shown as U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/a/Meeting.m4a", "Meeting.m4a"}, {"/home/a/folder/", "folder"},         {"/", "/"},
      {"/home/a/..", "/home/a/.."},           {"/tmp/caf\xE9.txt", "caf\uFFFD.txt"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_display_name(path), name) << path;
}

TEST(FileDates, BelievableTimesOnly) {
  // The lower bound is 2000-01-01 00:00 UTC and is itself accepted; one millisecond earlier is
  // not. A time one minute ahead of now is refused.
  EXPECT_EQ(plausible_time_ms(946'684'799'999), std::nullopt);
  EXPECT_EQ(plausible_time_ms(946'684'800'000), 946'684'800'000);
  EXPECT_EQ(plausible_time_ms(now_ms() + 60'000), std::nullopt);

  const std::int64_t y2009 = 1'240'000'000'000, y2010 = 1'270'000'000'000,
                     y2015 = 1'430'000'000'000, y1999 = 930'000'000'000;
  const std::int64_t future = now_ms() + 86'400'000;
  // The earlier of two believable times wins. An unbelievable one is passed over, so a future time
  // beside 2015 gives 2015, and two times from 1999 give nothing.
  EXPECT_EQ(file_date_from_times(y2010, y2009), y2009);
  EXPECT_EQ(file_date_from_times(future, y2015), y2015);
  EXPECT_EQ(file_date_from_times(y1999, y1999 - 1000), std::nullopt);
  EXPECT_EQ(file_date_from_times(std::nullopt, y2015), y2015);
  EXPECT_EQ(file_date_from_times(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(FileKindsTest, FileDateReadsTheFile) {
  fs::path p = write("old.wav", "x");
  struct timespec times[2] = {{1'240'000'000, 0}, {1'240'000'000, 0}};  // 2009
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  // The file was created just now; the last write in 2009 is earlier.
  EXPECT_EQ(file_date_ms(p), 1'240'000'000'000);
  EXPECT_EQ(file_date_ms(dir_ / "missing"), std::nullopt);
}

TEST_F(FileKindsTest, MoveIntoFreeNameNeverReplaces) {
  fs::path temp = write(".import.tmp", "new recording");
  write("Talk.wav", "first");
  write("Talk (2).wav", "second");
  // "Talk.wav" and "Talk (2).wav" are taken, so the move must arrive at "Talk (3).wav"; the
  // contents are read back to show that neither older file was replaced.
  auto moved = move_into_free_name(temp, dir_ / "Talk.wav", dir_, "Talk");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, dir_ / "Talk (3).wav");
  EXPECT_EQ(read(*moved), "new recording");
  EXPECT_EQ(read(dir_ / "Talk.wav"), "first");
  EXPECT_EQ(read(dir_ / "Talk (2).wav"), "second");
  EXPECT_FALSE(fs::exists(temp));

  fs::path again = write(".import2.tmp", "other");
  auto free_first = move_into_free_name(again, dir_ / "Other.wav", dir_, "Other");
  ASSERT_TRUE(free_first.ok());
  EXPECT_EQ(*free_first, dir_ / "Other.wav");

  // The target name is free here, so the error has to come from the missing source.
  auto lost = move_into_free_name(dir_ / "gone.tmp", dir_ / "Gone.wav", dir_, "Gone");
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vesko::import
