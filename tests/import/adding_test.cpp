// Adding files: the checks that queue, hold back or refuse each file, the folder scan's order
// and limits, and the drops of the main window with their events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "import/adding.h"
#include "import_fixture.h"

namespace vesko::import::testing {
namespace {

// Fixture for adding files straight to the history's queue, with helpers that make files of an
// exact size and list the refusals.
class AddFiles : public ImportBench {
 protected:
  // `longest` is in seconds; the default of 14,400 is four hours. Longer recordings are held back
  // unless accept_long is set.
  Result<ImportQueue> add(const std::vector<fs::path>& paths, double longest = 14'400,
                          bool accept_long = false) {
    return add_import_files(*history_, paths, longest, accept_long);
  }

  // A file of `size` bytes beginning with `head` and the rest a hole, or one of letters.
  fs::path sized(const std::string& name, const std::string& head, std::uintmax_t size) {
    if (head.empty()) {
      // One long word: the reader's quickest path through ten megabytes.
      write_file(files_ / name, std::string(size, 'a'));
    } else {
      write_file(files_ / name, head);
      // Growing a file this way writes no data, so on file systems with holes sixteen gigabytes
      // take almost no disk space.
      fs::resize_file(files_ / name, size);
    }
    return files_ / name;
  }

  // Keeps the order of the skipped list, so tests can check which file was refused at which
  // position.
  static std::vector<std::string> whys(const ImportQueue& q) {
    std::vector<std::string> out;
    for (const auto& s : q.skipped) out.push_back(s.name + ": " + s.why);
    return out;
  }
};

TEST_F(AddFiles, EachFileIsQueuedHeldBackOrRefused) {
  const fs::path text = files_ / "notes.txt";
  write_file(text, "Fine.");
  const fs::path tone = make_tone(files_ / "tone.mp3", 3);
  const fs::path blip = make_tone(files_ / "blip.wav", 0.5);
  write_file(files_ / "scan.pdf", "%PDF-1.4");
  write_file(files_ / "empty.md", "");
  write_file(files_ / "broken.mp3", "ID3 but nothing else");
  fs::create_directories(files_ / "dir.txt");

  // The limit of 2.5 s lies between the two recordings: the 3 s tone is held back as too long and
  // the 0.5 s blip refused as too short.
  auto q = add({text, tone, blip, files_ / "scan.pdf", files_ / "empty.md", files_ / "broken.mp3",
                files_ / "missing.txt"},
               /*longest=*/2.5);
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->queued, 1u);
  ASSERT_EQ(q->long_.size(), 1u);
  EXPECT_EQ(q->long_[0].name, "tone.mp3");
  // The length is read from an encoded MP3, which needn't match the requested 3 s exactly.
  EXPECT_NEAR(q->long_[0].seconds, 3.0, 0.1);
  const auto refused = whys(*q);
  ASSERT_EQ(refused.size(), 5u) << ::testing::PrintToString(refused);
  // The refusals come in the order of the paths given, with the queued and held-back files left
  // out.
  EXPECT_EQ(refused[0], "blip.wav: Less than a second of sound; there's nothing to transcribe.");
  EXPECT_EQ(refused[1],
            "scan.pdf: PDFs can't be imported yet. Export it as a Word (.docx), text or "
            "Markdown file instead.");
  EXPECT_TRUE(refused[2].starts_with("empty.md: ")) << refused[2];
  EXPECT_TRUE(refused[3].starts_with("broken.mp3: ")) << refused[3];
  EXPECT_EQ(refused[4], "missing.txt: Couldn't open the file.");

  // Only the content makes a PDF: a text under a .pdf name is not refused as one.
  write_file(files_ / "fake.pdf", "Plain words.");
  auto fake = add({files_ / "fake.pdf"});
  ASSERT_TRUE(fake);
  // Holds whether the file was queued or refused for another reason; just the PDF message is ruled
  // out.
  for (const auto& skipped : fake->skipped) EXPECT_EQ(skipped.why.find("PDFs"), std::string::npos);

  // The long one goes in once the user accepts it; both lengths are tested again.
  auto accepted = add({tone}, 2.5, true);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->queued, 1u);
  EXPECT_TRUE(accepted->long_.empty());
}

TEST_F(AddFiles, SizeLimitsHoldAtTheirExactValues) {
  struct Case {
    const char* name;
    std::string head;
    std::uintmax_t size;
    const char* why;  // "" when queued
  };
  // The length is passed because the header contains zero bytes: built from the pointer alone, the
  // string would end after "RIFF".
  const std::string riff = std::string("RIFF\0\0\0\0WAVEfmt ", 16);
  // 10 * 1024 * 1024 is 10,485,760, so the first text is exactly at the limit and the second one
  // byte over. The recording is one byte over 16 * 1024^3. The messages give rounded sizes, so the
  // file and the limit read the same.
  const Case cases[] = {
      {"ten.txt", "", 10'485'760, ""},
      {"ten-plus.txt", "", 10'485'761, "This file is 10 MB; Vesko reads files up to 10 MB."},
      {"big.wav", riff, 17'179'869'185ULL,
       "This file is 16 GB; Vesko reads recordings up to 16 GB."},
  };
  for (const Case& c : cases) {
    const fs::path path = sized(c.name, c.head, c.size);
    auto q = add({path});
    ASSERT_TRUE(q) << q.error();
    if (*c.why == '\0') {
      EXPECT_EQ(q->queued, 1u) << c.name << ::testing::PrintToString(whys(*q));
    } else {
      ASSERT_EQ(q->skipped.size(), 1u) << c.name;
      EXPECT_EQ(q->skipped[0].why, c.why);
    }
    // Removed at once, so the large files don't pile up on the disk during the loop.
    fs::remove(path);
  }
}

TEST_F(AddFiles, TheSameFileIsQueuedOnce) {
  write_file(files_ / "a.txt", "A.");
  // The same path twice in one call counts once. Adding it again later queues nothing and isn't
  // reported as skipped either.
  auto first = add({files_ / "a.txt", files_ / "a.txt"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->queued, 1u);
  auto again = add({files_ / "a.txt"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->queued, 0u);
  EXPECT_TRUE(again->skipped.empty());
}

TEST_F(AddFiles, FoldersAreScannedInNameOrderToThreeLevels) {
  const fs::path top = files_ / "top";
  // More files than one scan returns, so the limit of 500 is reached inside this folder.
  for (int i = 0; i < 600; ++i) write_file(top / "b" / fmt::format("{:03}.txt", i), "x");
  write_file(top / "A.txt", "x");
  write_file(top / "a.txt", "x");
  write_file(top / ".hidden.txt", "x");
  write_file(top / ".dot" / "in.txt", "x");
  write_file(top / "skip.jpg", "x");
  write_file(top / "noext", "x");
  write_file(top / "1" / "2" / "deep.txt", "x");
  // `top` is level 1, "1" level 2 and "2" level 3. This file lies on level 4 and isn't found.
  write_file(top / "1" / "2" / "3" / "too-deep.txt", "x");

  std::vector<fs::path> found;
  scan_import_folder(top, 1, found);
  ASSERT_EQ(found.size(), 500u);
  // Folders and files are sorted together by name: folder "1" comes before "A.txt", and "b" after
  // "a.txt". The hidden file and the hidden folder would come first, but they are left out.
  EXPECT_EQ(found[0], top / "1" / "2" / "deep.txt");
  EXPECT_EQ(found[1], top / "A.txt");
  EXPECT_EQ(found[2], top / "a.txt");
  EXPECT_EQ(found[3], top / "b" / "000.txt");
  // Three files come before folder "b", so 497 places remain for it: 000 to 496.
  EXPECT_EQ(found.back(), top / "b" / "496.txt");
}

class DropFiles : public AddFiles {};

TEST_F(DropFiles, DragsTellThePagesAndDropsAreAdded) {
  write_file(files_ / "a.txt", "A.");
  write_file(files_ / "b.txt", "B.");
  write_file(files_ / "c.txt", "C.");
  const std::vector<std::string> paths = {(files_ / "a.txt").string(), (files_ / "b.txt").string(),
                                          (files_ / "c.txt").string()};
  using Kind = platform::WindowEvent::Kind;
  on_import_drag(importer(), {Kind::DragEntered, 1, 1, paths});
  on_import_drag(importer(), {Kind::DragOver, 2, 2, {}});
  on_import_drag(importer(), {Kind::DragLeft, 0, 0, {}});
  auto events = emitter_.take();
  // Entering and leaving send one event each; moving over the window sends none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"count":3,"over":true})");
  EXPECT_EQ(events[1].payload, R"({"over":false})");

  on_import_drag(importer(), {Kind::Dropped, 1, 1, paths});
  // The files are imported after the call returns. The wait ends when the queue is empty, three
  // are done and no runner is left.
  ASSERT_TRUE(wait_until([&] {
    return store::import_queue_counts(*history_)->files == 0 && importer().status().done == 3 &&
           !importer().runner();
  }));
  std::vector<std::string> names;
  std::string added;
  for (auto& e : emitter_.take()) {
    names.push_back(e.name);
    if (e.name == "import-added") added = e.payload;
  }
  ASSERT_FALSE(names.empty());
  // The pages hear about the drag before anything else that follows from the drop.
  EXPECT_EQ(names[0], "import-drag");
  EXPECT_EQ(added, R"({"queued":3,"long":[],"skipped":[]})");
}

TEST_F(DropFiles, ADropWhileSignedOutIsRefusedWhole) {
  signed_in_ = false;
  write_file(files_ / "a.txt", "A.");
  on_import_drag(importer(),
                 {platform::WindowEvent::Kind::Dropped, 0, 0, {(files_ / "a.txt").string()}});
  std::string refused;
  ASSERT_TRUE(wait_until([&] {
    // `refused` lives outside the lambda, so a text found in one round is still there for the
    // check below.
    for (auto& e : emitter_.take())
      if (e.name == "import-refused") refused = e.payload;
    return !refused.empty();
  }));
  EXPECT_EQ(refused, json::write(std::string(kSignInToImportText)));
  EXPECT_EQ(store::import_queue_counts(*history_)->files, 0u);
}

TEST_F(DropFiles, AcceptingLongFilesTakesTheHeldBackList) {
  const fs::path tone = make_tone(files_ / "tone.mp3", 2);
  // The list is filled by hand: 20,000 s is the length noted for the file, while the tone itself
  // lasts 2 s.
  importer().replace_long_files({ImportFile{tone.string(), "tone.mp3", 20'000}});
  signed_in_ = false;
  std::atomic<bool> done = false;
  // Starts as an error with another text, so the check below can't pass unless the coroutine has
  // set the answer.
  Result<ImportQueue> answer = err("not run");
  // The coroutine reaches its captures through the lambda object, so `run` is a named local: a
  // temporary lambda would be gone when the coroutine resumes.
  auto run = [&]() -> Task<void> {
    answer = co_await accept_long_imports(importer());
    // Set after the answer is stored, so whoever sees `done` can read the whole answer.
    done = true;
  };
  spawn(run());
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  EXPECT_EQ(answer.error(), std::string(kSignInToImportText));
  // The held-back list is emptied even though the request was refused.
  EXPECT_TRUE(importer().long_files().empty());
}

}  // namespace
}  // namespace vesko::import::testing
