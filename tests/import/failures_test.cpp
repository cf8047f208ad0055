// What the import list says when the disk stops an import: the file by its name, the cause in
// words, what was kept and what to do, whatever the system's or the library's own text was.
#include "import/failures.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/atomic_file.h"

namespace vesko::import {
namespace {

TEST(ImportFailures, EachCauseGetsItsWordsAndWhatToDo) {
  const std::string full =
      "Couldn't open /home/ana/Vesko Notes/Call.wav.part: " + os_error_text(ENOSPC);
  struct Case {
    std::string text;
    std::string told;
  } cases[] = {
      {read_failure_text("Call.m4a", os_error_text(EACCES)),
       "Couldn't read \"Call.m4a\": Vesko doesn't have permission. Nothing was imported from it; "
       "give your account read access to it, then import it again."},
      {read_failure_text("Call.m4a", os_error_text(EIO)),
       "Couldn't read \"Call.m4a\": the disk reported an error. Nothing was imported from it; "
       "check that it opens, then import it again."},
      {read_failure_text("Call.m4a", os_error_text(ENOENT)),
       "The file is gone (moved or deleted)."},
      {save_failure_text("Call.m4a", full),
       "Couldn't save the copy of \"Call.m4a\" in Vesko Notes: the disk is full. The original file "
       "is untouched; free some disk space, then import it again."},
      {save_failure_text("Call.m4a", os_error_text(EROFS)),
       "Couldn't save the copy of \"Call.m4a\" in Vesko Notes: the disk is read-only. The original "
       "file is untouched; make sure Vesko can write to the disk, then import it again."},
      // The library's own text for a full disk, and one that names no cause.
      {library_failure_text("Notes.docx", "database or disk is full"),
       "Couldn't add \"Notes.docx\" to the library: the disk is full. The original file is "
       "untouched; free some disk space, then import it again."},
      {library_failure_text("Notes.docx", "no such table: notes"),
       "Couldn't add \"Notes.docx\" to the library. The original file is untouched; check the "
       "disk, then import it again."},
      {queue_failure_text("database or disk is full"),
       "Couldn't add the files to the import list: the disk is full. Nothing was imported and "
       "the files are untouched; free some disk space, then import them again."},
      {queue_read_failure_text("disk I/O error"),
       "Couldn't read the import list from the library: the disk reported an error. The files "
       "waiting in it are kept; check the disk, then choose Resume."},
      {markdown_failure_text("Notes.md", os_error_text(ENOSPC)),
       "The note is in the library, but its Markdown file \"Notes.md\" couldn't be saved in Vesko "
       "Notes: the disk is full."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.told);
}

}  // namespace
}  // namespace vesko::import
