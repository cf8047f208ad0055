// Pages are stored Brotli-compressed and decompressed on every request: they are small, and
// this keeps the executable's resident size at the compressed figure.
#include "shell/pages.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/random.h"

namespace vesko::shell {

namespace {
constexpr std::string_view kTarget = "vesko_lib::pages";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
}  // namespace

// The span points straight at the generated array, so the table copies nothing and the
// EmbeddedFile pointers it gives out stay valid for the whole run.
const PageTable& PageTable::embedded() {
  static const PageTable table(
      std::span<const EmbeddedFile>(generated::kPageFiles, generated::kPageFileCount));
  return table;
}

const EmbeddedFile* PageTable::find(std::string_view path) const {
  for (const auto& f : files_)
    if (path == f.path) return &f;
  return nullptr;
}

const EmbeddedFile* PageTable::resolve(std::string_view path) const {
  std::string p(path);
  // For example "notes/" becomes "notes", then "/notes", and is tried as "/notes", "/notes.html"
  // and "/notes/index.html". A lone "/" is emptied here and turned into "/index.html" by the next
  // line, which also keeps front() below off an empty string.
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") p = "/index.html";
  if (p.front() != '/') p.insert(p.begin(), '/');
  if (const auto* f = find(p)) return f;
  for (const std::string& candidate : {p + ".html", p + "/index.html"}) {
    if (const auto* f = find(candidate)) {
      log::debug(kTarget, "page {} not found, serving {}", p, candidate);
      return f;
    }
  }
  log::debug(kTarget, "page {} not found, serving the main page", p);
  return find("/index.html");
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  // The decoder reads `size` as the room in `out` and sets it to the bytes it wrote, so a stream
  // that ends short of raw_size is caught by the second test below.
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(file.size, file.data, &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.raw_size)
    return err(fmt::format("The embedded file {} is damaged.", file.path));
  return out;
}

std::string page_policy(const SecurityPolicy& base, std::span<const char* const> script_hashes,
                        std::string_view nonce) {
  auto directives = base.directives;
  auto sources_of = [&](std::string_view name) -> std::vector<std::string>& {
    for (auto& [key, sources] : directives)
      if (key == name) return sources;
    // A directive the base leaves out starts from the default sources, as the browser would.
    std::vector<std::string> fallback;
    for (auto& [key, sources] : directives)
      if (key == "default-src") fallback = sources;
    directives.emplace_back(std::string(name), std::move(fallback));
    return directives.back().second;
  };
  // `scripts` refers into the directives vector, and a later sources_of call may append to it and
  // move its elements. The hashes therefore go in before style-src is looked up.
  auto& scripts = sources_of("script-src");
  for (const char* h : script_hashes) scripts.emplace_back(h);
  if (!nonce.empty()) sources_of("style-src").push_back(fmt::format("'nonce-{}'", nonce));

  std::string text;
  for (const auto& [key, sources] : directives) {
    if (!text.empty()) text += "; ";
    text += key;
    for (const auto& s : sources) text += " " + s;
  }
  return text;
}

std::string make_nonce() {
  // 16 bytes encode to 24 Base64 characters.
  const std::string bytes = random_bytes(16);
  char* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(b64);
  g_free(b64);
  return out;
}

Result<ServedPage> serve_page(const PageTable& table, const SecurityPolicy& base,
                              std::string_view path) {
  const EmbeddedFile* file = table.resolve(path);
  if (!file) return err("The page table has no main page.");
  auto body = decompress(*file);
  if (!body) return err(body.error());
  ServedPage page{file, std::move(*body), {}};
  std::string nonce;
  // Other files keep an empty nonce, which makes page_policy leave the style sources alone.
  if (ends_with(file->path, ".html") && file->nonce) {
    nonce = make_nonce();
    const std::string with = fmt::format("nonce=\"{}\"", nonce);
    // One nonce serves every marker in this copy, matching the single one in its policy. The
    // search resumes after the inserted text: the 19-character marker becomes 32 characters.
    for (std::size_t at = page.body.find(kNoncePlaceholder); at != std::string::npos;
         at = page.body.find(kNoncePlaceholder, at + with.size()))
      page.body.replace(at, kNoncePlaceholder.size(), with);
  }
  page.policy = page_policy(base, std::span(file->script_hashes, file->script_hash_count), nonce);
  return page;
}

}  // namespace vesko::shell
