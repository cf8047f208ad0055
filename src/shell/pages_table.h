// The page folder as the build step embeds it (tools/embed_pages.py writes the table).
#pragma once

#include <cstddef>

namespace vesko::shell {

// One embedded file: its path ("/index.html"), content type, Brotli-compressed bytes and the
// size they decompress to. An HTML page also carries the hash sources of its inline scripts
// and whether its markup holds the nonce placeholder.
struct EmbeddedFile {
  const char* path;
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
  const char* const* script_hashes;
  std::size_t script_hash_count;
  bool nonce;
};

namespace generated {
extern const EmbeddedFile kPageFiles[];
extern const std::size_t kPageFileCount;
// The page interface script, put into every page before its own scripts.
extern const EmbeddedFile kPageInterface;
}  // namespace generated

}  // namespace vesko::shell
