/*
 * Splits a file descriptor's bytes into lines through one fixed buffer, where `start_` to `end_`
 * marks what is read but not yet used. next() gathers a line across as many refills as it needs,
 * and drain() skips the rest of one that passes the cap.
 */
#include "mcp/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesko::mcp {

LineReader::LineReader(int fd, std::size_t max_line_bytes, std::size_t chunk)
    : fd_(fd),
      max_line_bytes_(max_line_bytes),
      chunk_(chunk),
      buffer_(std::make_unique<char[]>(chunk)) {}

LineReader::Line LineReader::next() {
  std::string line;
  while (true) {
    if (start_ == end_ && !fill()) {
      // Input that ends without a line feed still yields its last line. A blank line comes back as
      // an empty `line`, never as `end`.
      if (line.empty()) return {Kind::end, {}};
      return finish(std::move(line), false);
    }
    const char* begin = buffer_.get() + start_;
    const void* lf = std::memchr(begin, '\n', end_ - start_);
    std::size_t take = lf ? static_cast<const char*>(lf) - begin + 1 : end_ - start_;
    // Past the cap the line is refused, so stop collecting where the cap is crossed.
    const std::size_t room = max_line_bytes_ + 1 - line.size();
    if (take > room) take = room;
    line.append(begin, take);
    start_ += take;
    // This test comes before the cap's: if the line feed is already taken, drain() would swallow
    // the following line.
    if (!line.empty() && line.back() == '\n') return finish(std::move(line), true);
    if (line.size() > max_line_bytes_) {
      drain();
      return {Kind::too_long, {}};
    }
  }
}

LineReader::Line LineReader::finish(std::string line, bool had_lf) const {
  // The line feed counts towards the cap.
  if (line.size() > max_line_bytes_) return {Kind::too_long, {}};
  if (had_lf) line.pop_back();
  return {Kind::line, std::move(line)};
}

// Drops the rest of a refused line, up to and including its line feed.
void LineReader::drain() {
  while (true) {
    if (start_ == end_ && !fill()) return;
    const char* begin = buffer_.get() + start_;
    const void* lf = std::memchr(begin, '\n', end_ - start_);
    if (lf) {
      start_ += static_cast<const char*>(lf) - begin + 1;
      return;
    }
    start_ = end_;
  }
}

// Overwrites the buffer, so call it only once `start_` has reached `end_`.
bool LineReader::fill() {
  while (true) {
    ssize_t n = ::read(fd_, buffer_.get(), chunk_);
    if (n > 0) {
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    throw IoError{errno};
  }
}

}  // namespace vesko::mcp
