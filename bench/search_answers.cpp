// Writes the answers of the answer set (tests/search/support/answer_set.h) on a library file,
// one line each, to standard output: run on a benchmark library before and after a change to
// the library's reads and compare the two files, which must be the same byte for byte.
//   search_answers path/to/history-5000.db > before.txt
#include <cstdio>
#include <string>

#include "search/support/answer_set.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: search_answers LIBRARY\n");
    return 2;
  }
  vesko::store::History h(argv[1]);
  const std::string answers = vesko::search::testing::answer_set(h);
  std::fwrite(answers.data(), 1, answers.size(), stdout);
  return 0;
}
