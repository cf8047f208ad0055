/*
 * Decodes the pieces of a request that HTTP itself leaves as text or bytes: form bodies, WAV
 * headers, queries and paths, plus a base64url SHA-256 digest. The functions share no state and
 * work on views of the caller's text. Splitting comes before percent-decoding in both queries and
 * paths, so an escaped separator stays part of its value. Malformed input doesn't throw: a form
 * yields the parts read so far, a WAV file yields an error, and a bad escape is kept as it stands.
 */
#include "wire.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vesko::standin::wire {

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is an unsigned char because `tolower` is undefined for negative values, which
  // bytes from 0x80 up would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

namespace {

// Takes both cases; -1 tells percent_decode to leave the escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller makes sure that four bytes exist at `at`. Going through unsigned char keeps bytes
// from 0x80 up from being sign-extended over the others: 80 3E 00 00 must read as 16000.
std::uint32_t le32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    static_cast<unsigned char>(s[at + 1]) << 8);
}

// The value of `name` in a header value such as `form-data; name="audio"; filename="a.wav"`.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
  // The search starts from the first semicolon, so the leading "form-data" is skipped.
  std::size_t at = 0;
  while ((at = value.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < value.size() && value[at] == ' ') ++at;
    auto eq = value.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    // `name` must be given in lower case, since only the header's side is lowered. The value is
    // read even without a match, because `end` must get past it: a quoted value such as "a;b.wav"
    // may hold a semicolon that starts no parameter.
    bool match = lower(value.substr(at, eq - at)) == name;
    std::string v;
    std::size_t end = eq + 1;
    if (end < value.size() && value[end] == '"') {
      auto close = value.find('"', end + 1);
      // Without a closing quote the value runs to the end of the text. `end` then lies one past
      // the size, where `find` finds nothing, and the loop stops.
      if (close == std::string_view::npos) close = value.size();
      v = std::string(value.substr(end + 1, close - end - 1));
      end = close + 1;
    } else {
      auto semi = value.find(';', end);
      v = std::string(
          value.substr(end, semi == std::string_view::npos ? std::string_view::npos : semi - end));
    }
    if (match) return v;
    at = end;
  }
  return std::nullopt;
}

}  // namespace

std::vector<FormPart> parse_multipart(std::string_view content_type, std::string_view body) {
  std::vector<FormPart> parts;
  if (!lower(content_type).starts_with("multipart/form-data")) return parts;
  auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return parts;
  const std::string delimiter = "--" + *boundary;
  // Anything before the first delimiter is skipped.
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    at += delimiter.size();
    if (body.substr(at, 2) == "--") break;  // the closing delimiter
    // A line break after the delimiter opens another part; anything else ends the reading, with
    // the parts so far kept.
    if (body.substr(at, 2) != "\r\n") break;
    at += 2;
    auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) break;
    FormPart part;
    std::string_view head = body.substr(at, head_end - at);
    std::size_t line_start = 0;
    // `head` stops short of the blank line, so its last line has no line break and leaves through
    // the break below.
    while (line_start <= head.size()) {
      auto line_end = head.find("\r\n", line_start);
      std::string_view line =
          head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                     : line_end - line_start);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = lower(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (name == "content-disposition") {
          part.name = header_parameter(value, "name").value_or("");
          // Stays empty for a plain field, which is how a caller can tell it from a file; a
          // missing name becomes "".
          part.filename = header_parameter(value, "filename");
        } else if (name == "content-type") {
          part.content_type = std::string(value);
        }
      }
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    std::size_t data_start = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, not to the data, so data that
    // itself ends in a line break keeps it.
    auto next = body.find("\r\n" + delimiter, data_start);
    // A part with no delimiter after it was cut short and is dropped.
    if (next == std::string_view::npos) break;
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    // Steps over the line break to the delimiter's dashes, where the top of the loop expects to
    // stand.
    at = next + 2;
  }
  return parts;
}

Result<std::size_t> wav_samples(std::string_view wav) {
  // The size in bytes 4 to 7 isn't looked at; the chunk sizes below are what count.
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE")
    return err("not a WAV file");
  std::optional<std::size_t> data;
  bool format_ok = false;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    std::string_view id = wav.substr(at, 4);
    std::size_t size = le32(wav, at + 4);
    std::size_t body = at + 8;
    if (id == "fmt ") {
      // The fields read below take up 16 bytes, so both the declared size and the file must have
      // them.
      if (size < 16 || body + 16 > wav.size()) return err("a short fmt chunk");
      auto format = le16(wav, body);
      auto channels = le16(wav, body + 2);
      auto rate = le32(wav, body + 4);
      auto bits = le16(wav, body + 14);
      if (format != 1 || channels != 1 || rate != 16000 || bits != 16)
        return err(
            fmt::format("format {} with {} channel(s) at {} Hz and {} bits, not 16 kHz "
                        "mono 16-bit PCM",
                        format, channels, rate, bits));
      format_ok = true;
    } else if (id == "data") {
      if (body + size > wav.size()) return err("the data chunk is longer than the file");
      data = size;
      // The walk ends at the data, so a fmt chunk placed after it isn't seen and gives the same
      // error as none at all.
      break;
    }
    // RIFF pads chunks to an even length: a chunk of 5 bytes moves the walk on by 6.
    at = body + size + (size & 1);
  }
  if (!format_ok) return err("no fmt chunk before the data");
  if (!data) return err("no data chunk");
  if (*data % 2) return err("half a sample at the end");
  // Two bytes a sample: 32000 bytes are 16000 samples, or one second.
  return *data / 2;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must be there: "%4" at the end of the text is copied unchanged, as is "%zz".
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // The first "=" splits, so "a=b=c" gives "a" and "b=c". A piece without one becomes a name
    // with an empty value; "a&&b" has such a piece, with an empty name, in the middle.
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(percent_decode(piece, true), "");
    } else {
      out.emplace_back(percent_decode(piece.substr(0, eq), true),
                       percent_decode(piece.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

namespace {
// The views point into the caller's text, which must outlive them. One leading slash is dropped,
// but a trailing one counts: "/a/" gives "a" and "", and "/" gives one empty segment.
std::vector<std::string_view> raw_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}
}  // namespace

bool path_matches(std::string_view pattern, std::string_view path) {
  if (pattern == path) return true;
  auto p = raw_segments(pattern);
  auto s = raw_segments(path);
  if (p.size() != s.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != "*" && p[i] != s[i]) return false;
  return true;
}

std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> out;
  for (auto s : raw_segments(path)) out.push_back(percent_decode(s, false));
  return out;
}

std::string s256_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned int i = 0; i < length; ++i) {
    // Old bits fall off the top of the 32-bit word harmlessly: at most 4 are left over from the
    // last byte, so no more than 12 are in use.
    bits = bits << 8 | digest[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[(bits >> count) & 63];
    }
  }
  // The 32 bytes make 256 bits: 42 characters use 252, and the last 4 are filled up with two zero
  // bits for a 43rd.
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  return out;
}

}  // namespace vesko::standin::wire
