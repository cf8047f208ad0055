// The tools server's input, a line at a time, never holding more than one line's worth of
// bytes: a line past the cap is refused and skipped to its line feed without being kept.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "mcp/server.h"

namespace vesko::mcp {

struct IoError {
  int code;
};

class LineReader {
 public:
  enum class Kind { line, too_long, end };
  struct Line {
    Kind kind;
    std::string bytes;  // without its line feed
  };

  // Reads `fd`, which stays the caller's, `chunk` bytes at most per read.
  explicit LineReader(int fd, std::size_t max_line_bytes = kMaxLineBytes,
                      std::size_t chunk = 65536);

  // Throws IoError when reading fails.
  Line next();

 private:
  Line finish(std::string line, bool had_lf) const;
  void drain();
  bool fill();

  int fd_;
  std::size_t max_line_bytes_;
  std::size_t chunk_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace vesko::mcp
