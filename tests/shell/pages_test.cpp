// The embedded page table, its fallbacks, and the security policy each page is served with.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/app_context.h"
#include "shell/pages.h"

namespace vesko::shell {
namespace {

// Runs over whatever the table holds, so a new embedded file is covered without a change here. The
// check for an empty table comes first because the loop would otherwise pass with nothing tested.
TEST(PageTable, EveryEmbeddedFileDecompressesToItsSize) {
  const auto& table = PageTable::embedded();
  ASSERT_FALSE(table.files().empty());
  for (const auto& f : table.files()) {
    auto bytes = decompress(f);
    ASSERT_TRUE(bytes.ok()) << f.path;
    EXPECT_EQ(bytes->size(), f.raw_size) << f.path;
    // The stored form may be at most 15 bytes longer than the raw one, which leaves room for small
    // files that don't shrink: 100 raw bytes may take up to 115.
    EXPECT_LT(f.size, f.raw_size + 16) << f.path;
  }
}

TEST(PageTable, DamagedBytesAreAnErrorNotAPage) {
  const auto& index = *PageTable::embedded().find("/index.html");
  std::string broken(reinterpret_cast<const char*>(index.data), index.size);
  // Bits are flipped in the middle and three bytes are cut from the end, both in one input, so the
  // test shows that damage is refused but not which of the two was noticed.
  broken[broken.size() / 2] ^= 0x5a;
  broken.resize(broken.size() - 3);
  // The copy keeps the path and raw_size of the real entry, and the path is what the expected
  // message names. Its data pointer borrows from `broken`, which has to stay alive and unchanged
  // until decompress returns.
  EmbeddedFile copy = index;
  copy.data = reinterpret_cast<const unsigned char*>(broken.data());
  copy.size = broken.size();
  auto bytes = decompress(copy);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "The embedded file /index.html is damaged.");
}

TEST(PageTable, PathsFallBackToTheMainPage) {
  const auto& table = PageTable::embedded();
  struct Case {
    const char* request;
    const char* served;
  };
  // A name matches with or without its leading slash, its .html ending or a trailing slash.
  // Anything else gets the main page, and ".." is not folded away: "/../pill.html" gives
  // /index.html, not the pill.
  const Case cases[] = {
      {"/pill.html", "/pill.html"},   {"/overlay", "/overlay.html"},
      {"/overlay/", "/overlay.html"}, {"", "/index.html"},
      {"/", "/index.html"},           {"/no-such-file.js", "/index.html"},
      {"pill.html", "/pill.html"},    {"/../pill.html", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto* f = table.resolve(c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_STREQ(f->path, c.served) << c.request;
  }
}

TEST(PagePolicy, HashesGoToScriptsAndTheNonceToStyles) {
  // The base has no script-src, so page_policy has to add one, while the nonce joins the style-src
  // that is already there.
  SecurityPolicy base{{{"default-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}}};
  const char* hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(page_policy(base, hashes, "n0nce"),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-n0nce'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");
  // An empty nonce must add no 'nonce-' source at all, and script-src still appears without
  // hashes.
  EXPECT_EQ(page_policy(base, {}, ""),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'");
}

TEST(ServePage, PillGetsItsScriptHashAndAFreshNonceEachTime) {
  auto context = build_app_context();
  ASSERT_TRUE(context.ok()) << context.error();
  auto first = serve_page(*context->pages, context->policy, "/pill.html");
  auto second = serve_page(*context->pages, context->policy, "/pill.html");
  ASSERT_TRUE(first.ok() && second.ok());

  ASSERT_EQ(first->file->script_hash_count, 1u);
  EXPECT_NE(first->policy.find(std::string("script-src 'self' ") + first->file->script_hashes[0]),
            std::string::npos)
      << first->policy;
  EXPECT_EQ(first->body.find(kNoncePlaceholder), std::string::npos);

  // The 7 is the length of "'nonce-". For "'nonce-n0nce'" at 0 the closing quote is at 12, so 12 -
  // 0 - 7 = 5 characters are taken. A policy without a nonce gives an empty string, which the size
  // check below rejects.
  auto nonce_of = [](const std::string& policy) {
    auto at = policy.find("'nonce-");
    return at == std::string::npos ? std::string()
                                   : policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
  };
  const std::string n1 = nonce_of(first->policy), n2 = nonce_of(second->policy);
  EXPECT_EQ(n1.size(), 24u);
  EXPECT_NE(n1, n2);
  // A browser accepts a nonce only if the page and its policy carry the same one, so each body is
  // compared with its own policy.
  EXPECT_NE(first->body.find("nonce=\"" + n1 + "\""), std::string::npos);
  EXPECT_NE(second->body.find("nonce=\"" + n2 + "\""), std::string::npos);
}

// Browsers ignore 'unsafe-inline' in a style-src that also holds a nonce, so a stray nonce would
// turn off the inline styles of these pages.
TEST(ServePage, PagesWithoutANoncePlaceholderGetNone) {
  auto context = build_app_context();
  ASSERT_TRUE(context.ok());
  for (const char* path : {"/index.html", "/overlay.html"}) {
    auto page = serve_page(*context->pages, context->policy, path);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->policy.find("nonce"), std::string::npos) << path;
    EXPECT_NE(page->policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  }
}

TEST(AppContext, CarriesTheProgramsConfiguration) {
  auto c = build_app_context();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->identity.identifier, "com.korvenal.vesko");
  EXPECT_EQ(c->identity.version, "0.9.0");
  EXPECT_EQ(c->identity.semver.minor, 9);
  const auto& w = c->main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vesko");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1180, 760));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(860, 560));
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.centered);
  ASSERT_NE(c->pages->find(w.page), nullptr);
  EXPECT_EQ(c->updater.install_mode, "quiet");
  ASSERT_EQ(c->updater.endpoints.size(), 1u);
  EXPECT_NE(c->updater.endpoints[0].find("/download/latest.json"), std::string::npos);
  EXPECT_NE(c->page_interface.find("__VESKO_CONFIG__"), std::string::npos);
  // Uses find because resolve answers an unknown path with the main page and would hide a missing
  // one.
  for (const char* label : {"main", "pill", "overlay"})
    EXPECT_NE(c->pages->find(start_page(label)), nullptr) << label;
}

TEST(AppContext, AssetRootsAreTheNotesFoldersUnderDocumentsAndHome) {
  auto c = build_app_context();
  ASSERT_TRUE(c.ok());
  const std::string home = std::getenv("HOME");
  std::set<std::string> roots(c->asset_scope.roots.begin(), c->asset_scope.roots.end());
  EXPECT_TRUE(roots.count(home + "/Vesko Notes"));
  EXPECT_TRUE(roots.count(notes_folder()));
  // "/Vesko Notes" is 12 characters long; the folder in front of it is left open.
  EXPECT_EQ(notes_folder().substr(notes_folder().size() - 12), "/Vesko Notes");
}

}  // namespace
}  // namespace vesko::shell
