// The tools server's input reader over a file of known bytes, with a small cap and small reads
// so that lines meet the cap and the edges of reads.
#include "mcp/line_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vesko::mcp {
namespace {

std::vector<std::string> read_all(const std::string& input, std::size_t cap, std::size_t chunk) {
  const int fd = ::memfd_create("input", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(fd, 0, SEEK_SET);
  LineReader reader(fd, cap, chunk);
  std::vector<std::string> out;
  for (;;) {
    LineReader::Line line = reader.next();
    if (line.kind == LineReader::Kind::end) break;
    out.push_back(line.kind == LineReader::Kind::too_long ? "<too long>" : line.bytes);
  }
  ::close(fd);
  return out;
}

TEST(LineReader, LinesAcrossReadsAndTheCap) {
  using V = std::vector<std::string>;
  // The cap counts the line feed: "abcd\n" is five bytes.
  for (std::size_t chunk : {1, 2, 3, 64}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(read_all("abcd\nab\n", 5, chunk), (V{"abcd", "ab"}));
    EXPECT_EQ(read_all("abcde\nok\n", 5, chunk), (V{"<too long>", "ok"}));
    // A refused line is skipped to its line feed, however long it runs on.
    EXPECT_EQ(read_all(std::string(40, 'x') + "\nok", 5, chunk), (V{"<too long>", "ok"}));
    EXPECT_EQ(read_all("abcde", 5, chunk), (V{"abcde"}));  // no line feed to count
    EXPECT_EQ(read_all("abcdef", 5, chunk), (V{"<too long>"}));
    EXPECT_EQ(read_all("\n\nx", 5, chunk), (V{"", "", "x"}));
    EXPECT_EQ(read_all("", 5, chunk), V{});
  }
}

}  // namespace
}  // namespace vesko::mcp
