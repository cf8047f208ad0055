// Writes the answers of the answer set (tests/search/support/answer_set.h) on a library file,
// one line each, to standard output: run on a benchmark library before and after a change to
// the library's reads and compare the two files, which must be the same byte for byte.
//   search_answers path/to/history-5000.db > before.txt
// With --notes, writes instead every note as a note read whole gives it (what the note view,
// export and the tools server's get_note are made from), one line of JSON each, by id.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/json.h"
#include "search/support/answer_set.h"
#include "store/library.h"
#include "store/rows.h"

namespace {

int write_notes(vesko::store::History& h) {
  std::vector<std::int64_t> ids;
  auto listed = h.run([&](vesko::store::Connection& c) {
    return vesko::store::each_row(c.get(), "SELECT id FROM notes ORDER BY id",
                                  [&](vesko::store::Stmt& r) -> vesko::Status {
                                    STORE_TRY(id, r.int64(0));
                                    ids.push_back(id);
                                    return {};
                                  });
  });
  if (!listed) {
    std::fprintf(stderr, "listing the notes: %s\n", listed.error().c_str());
    return 1;
  }
  for (std::int64_t id : ids) {
    auto note = vesko::store::get_note(h, id);
    std::string line = std::to_string(id) + "\t";
    if (!note)
      line += "error: " + note.error();
    else if (!*note)
      line += "none";
    else
      line += vesko::json::write(**note);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool notes = argc == 3 && std::strcmp(argv[1], "--notes") == 0;
  if (argc != 2 && !notes) {
    std::fprintf(stderr, "usage: search_answers [--notes] LIBRARY\n");
    return 2;
  }
  vesko::store::History h(argv[argc - 1]);
  if (notes) return write_notes(h);
  const std::string answers = vesko::search::testing::answer_set(h);
  std::fwrite(answers.data(), 1, answers.size(), stdout);
  return 0;
}
