// The asset scheme: which files may be served and which bytes a Range asks for.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"
#include "platform/webview_asset.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

// Exercises the steps between a page asking for a local file and its bytes being sent. A path is
// packed into an address and unpacked again, then the file is opened only if it resolves below a
// permitted root, and the Range header and the name decide the span and the content type. Only the
// open tests touch the disk, in a small tree built anew for each test; the rest pass plain strings
// and numbers.
TEST(AssetUrl, PathIsOneComponentAndDecodesBackOnce) {
  const std::string path = "/home/ann/Documents/Vesko Notes/a%20b #1?.wav";
  const std::string url = asset_url("http://127.0.0.1:9/s/", path);
  // The "%20" that is really in the file name becomes "%2520", so one decoding gives the name back
  // instead of turning it into a space.
  EXPECT_EQ(
      url,
      "http://127.0.0.1:9/s/%2Fhome%2Fann%2FDocuments%2FVesko%20Notes%2Fa%2520b%20%231%3F.wav");
  // The prefix cut off stops before the last slash, because asset_path expects its input to begin
  // with one.
  auto back = asset_path(std::string_view(url).substr(std::string("http://127.0.0.1:9/s").size()));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, path);
}

TEST(AssetUrl, MalformedAddressesAreRefused) {
  // In turn: a name that decodes to a relative path, an encoded NUL, digits that aren't hex, an
  // empty path, and an escape cut short at the end.
  for (const char* p : {"/relative%2Fpath", "/%2Fa%00b", "/%zz", "/", "/%2F..%2Fx%"})
    EXPECT_FALSE(asset_path(p).ok()) << p;
  // Decoded once only: an encoded "%2F" inside stays a literal "%2F" in the name.
  auto once = asset_path("/%2Fa%252Fb");
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(*once, "/a%2Fb");
}

class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    notes_ = base_ / "Documents" / "Vesko Notes";
    fs::create_directories(notes_ / "2024");
    fs::create_directories(base_ / "data");
    // The two texts differ in length, 11 bytes against 12, so the size checked later also tells
    // which talk.wav was opened.
    write(notes_ / "2024" / "talk.wav", "RIFF-inside");
    write(base_ / "data" / "talk.wav", "RIFF-outside");
    fs::create_symlink(base_ / "data" / "talk.wav", notes_ / "link-out.wav");
    fs::create_symlink(notes_ / "2024" / "talk.wav", notes_ / "link-in.wav");
    fs::create_directory_symlink(base_ / "data", notes_ / "data-dir");
    fs::create_directories(base_ / "Documents" / "Vesko Notes2");
    write(base_ / "Documents" / "Vesko Notes2" / "x.wav", "x");
  }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // test opens it.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  Result<AssetFile, AssetRefusal> open(const fs::path& p) {
    // The second root is never created: it must neither spoil a match under the first nor let
    // anything in.
    return open_asset(p.string(), {notes_.string(), (base_ / "missing root").string()});
  }

  testing_support::TempDir base_{"vesko-asset"};
  fs::path notes_;
};

TEST_F(AssetScope, FilesBelowTheNotesFolderAreServed) {
  for (auto p : {notes_ / "2024" / "talk.wav", notes_ / "2024" / ".." / "2024" / "talk.wav",
                 notes_ / "link-in.wav"}) {
    auto f = open(p);
    ASSERT_TRUE(f.ok()) << p;
    // The plain path, the one with ".." and the link must all come back as the same resolved path.
    EXPECT_EQ(f->path, (notes_ / "2024" / "talk.wav").string());
    EXPECT_EQ(f->size, 11u);
  }
}

TEST_F(AssetScope, EscapesAreRefused) {
  struct Case {
    fs::path path;
    AssetRefusal refusal;
  };
  // Files outside the root exist, so their refusal comes from where they resolve to and not from
  // absence; not_found is left for a missing name inside it.
  const Case cases[] = {
      {notes_ / ".." / ".." / "data" / "talk.wav", AssetRefusal::outside_scope},
      {notes_ / "link-out.wav", AssetRefusal::outside_scope},
      {notes_ / "data-dir" / "talk.wav", AssetRefusal::outside_scope},
      {base_ / "data" / "talk.wav", AssetRefusal::outside_scope},
      {notes_, AssetRefusal::outside_scope},           // the folder itself
      {notes_ / "2024", AssetRefusal::outside_scope},  // not a regular file
      {notes_ / "gone.wav", AssetRefusal::not_found},
      // A sibling whose name merely starts with the root's name.
      {base_ / "Documents" / "Vesko Notes2" / "x.wav", AssetRefusal::outside_scope},
  };
  for (const auto& c : cases) {
    auto f = open(c.path);
    ASSERT_FALSE(f.ok()) << c.path;
    EXPECT_EQ(f.error(), c.refusal) << c.path;
  }
}

TEST(ByteRanges, HeadersToRanges) {
  using K = ByteRange::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t first, last;
  };
  // Both ends are inclusive: the last 100 of 1000 bytes are 900 to 999. A header that can't be
  // used as one range gives the whole file, while a valid one that selects no byte is
  // unsatisfiable. The limit of 100 leaves 100-199 as it is, and the suffix -5000 still yields all
  // 1000 bytes.
  const Case cases[] = {
      {"", 1000, K::whole, 0, 999},
      {"bytes=0-", 1000, K::partial, 0, 999},
      {"bytes=100-199", 1000, K::partial, 100, 199},
      {"bytes=900-5000", 1000, K::partial, 900, 999},
      {"bytes=-100", 1000, K::partial, 900, 999},
      {"bytes=-5000", 1000, K::partial, 0, 999},
      {"BYTES = 5-9", 1000, K::whole, 0, 999},
      {"Bytes=5-9", 1000, K::partial, 5, 9},
      {"bytes=1000-", 1000, K::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::unsatisfiable, 0, 0},
      {"bytes=9-5", 1000, K::whole, 0, 999},
      {"bytes=0-1,5-9", 1000, K::whole, 0, 999},
      {"bytes=abc-", 1000, K::whole, 0, 999},
      {"items=0-5", 1000, K::whole, 0, 999},
      // Bounded ranges longer than the limit are shortened; open ones stream to the end.
      {"bytes=0-999", 1000, K::partial, 0, 99},
      {"bytes=10-", 1000, K::partial, 10, 999},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, c.size, 100);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // An unsatisfiable range has no bytes, so the zeros in its rows only fill the table and aren't
    // compared.
    if (r.kind != K::unsatisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(AssetContentType, ByExtension) {
  EXPECT_EQ(asset_content_type("/n/a.WAV"), "audio/wav");
  EXPECT_EQ(asset_content_type("/n/a.m4a"), "audio/mp4");
  // The dot in the folder name must not be taken for the start of an extension.
  EXPECT_EQ(asset_content_type("/n.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace vesko::platform
