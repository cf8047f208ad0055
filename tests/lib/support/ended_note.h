// What a note session that the program's end interrupted leaves in the store and the notes
// folder, read once the program has ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "store/history.h"
#include "store/library.h"
#include "store/sql.h"

namespace vesko::testing_support {

// The last note of the store is partial, holds the text of the pieces the service had
// transcribed, and names its recording, whose header counts every byte written.
inline void expect_note_with_text_so_far(const std::filesystem::path& db) {
  store::History history(db.string());
  auto newest = history.run([](store::Connection& c) -> Result<std::int64_t> {
    store::Stmt s(c, "SELECT id FROM notes ORDER BY id DESC LIMIT 1");
    auto row = s.step();
    if (!row) return err(std::move(row).error());
    if (!*row) return err("no note");
    return s.int64(0);
  });
  ASSERT_TRUE(newest.ok()) << newest.error();
  auto note = store::get_note(history, *newest);
  ASSERT_TRUE(note.ok() && *note) << "the note is gone";
  const Note& n = **note;
  EXPECT_EQ(n.state, NoteState::partial) << n.error.value_or("");
  EXPECT_FALSE(n.segments.empty()) << "the text transcribed so far is in the note";
  ASSERT_TRUE(n.audio_path.has_value());
  std::ifstream wav(*n.audio_path, std::ios::binary);
  ASSERT_TRUE(wav.good()) << *n.audio_path;
  unsigned char header[8];
  wav.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_TRUE(wav.good());
  const std::uint32_t riff =
      header[4] | header[5] << 8 | header[6] << 16 | static_cast<std::uint32_t>(header[7]) << 24;
  EXPECT_EQ(riff, std::filesystem::file_size(*n.audio_path) - 8) << "RIFF length";
}

}  // namespace vesko::testing_support
