// Serving the embedded pages: path fallbacks, decompression and each page's security policy.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/pages_table.h"

namespace vesko::shell {

// A content security policy by directive, in order: ("default-src", {"'self'"}), ...
struct SecurityPolicy {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
};

// The marker a page writes where each served copy gets a fresh nonce.
inline constexpr std::string_view kNoncePlaceholder = "nonce=\"VESKO_NONCE\"";

class PageTable {
 public:
  explicit PageTable(std::span<const EmbeddedFile> files) : files_(files) {}
  // The table the build step embedded from the page folder.
  static const PageTable& embedded();

  std::span<const EmbeddedFile> files() const { return files_; }
  const EmbeddedFile* find(std::string_view path) const;
  // The file a request path reaches: the path as it stands (one trailing "/" dropped, empty
  // meaning index.html), then with ".html", then followed by "/index.html", then the main
  // page. Null only for a table without /index.html.
  const EmbeddedFile* resolve(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

// The decompressed bytes of an embedded file.
Result<std::string> decompress(const EmbeddedFile& file);

// The policy text for one page: the base directives, with the page's script hash sources added
// to the script sources and, when a nonce is given, 'nonce-…' added to the style sources.
std::string page_policy(const SecurityPolicy& base, std::span<const char* const> script_hashes,
                        std::string_view nonce);

// 128 random bits from the system's generator, Base64-encoded.
std::string make_nonce();

struct ServedPage {
  const EmbeddedFile* file = nullptr;
  std::string body;
  std::string policy;  // sent with every response
};

// One response of the app scheme for a request path (percent-decoded already).
Result<ServedPage> serve_page(const PageTable& table, const SecurityPolicy& base,
                              std::string_view path);

}  // namespace vesko::shell
