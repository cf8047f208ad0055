/*
 * Reads version texts into comparable parts and builds the address of the release-notes page.
 * parse_version_parts either reads the whole text or returns none, and compare_versions takes two
 * parsed results, so a caller has to settle unreadable texts before it compares. release_notes_url
 * uses the same parser as a gate, and open_release_notes hands the address to the platform's
 * opener. The page address and the running version are fixed at build time, and nothing here keeps
 * state.
 */
#include "updates/version.h"

#include <charconv>

#include "base/text.h"
#include "shell/windows.h"

#ifndef VESKO_RELEASE_NOTES_PAGE
#error "the build gives VESKO_RELEASE_NOTES_PAGE"
#endif
#ifndef VESKO_VERSION
#error "the build gives VESKO_VERSION"
#endif

namespace vesko::updates {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A non-empty run of decimal digits that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // from_chars alone can't tell an empty piece from a bad one, and the digit test below keeps
  // signs and letters out before it runs.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow arrives here as an error code: 18446744073709551615 is read, and one more than that
  // gives none.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view running_version() {
  return VESKO_VERSION;
}

std::optional<ParsedVersion> parse_version_parts(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

  ParsedVersion v;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view epoch = rest.substr(0, colon);
    // "+1:2.0" is read as epoch 1, while ":2.0" fails because parse_number refuses the empty
    // epoch.
    if (!epoch.empty() && epoch.front() == '+') epoch.remove_prefix(1);
    auto number = parse_number(epoch);
    if (!number) return std::nullopt;
    v.epoch = *number;
    rest.remove_prefix(colon + 1);
  }

  std::string_view main = rest;
  std::string_view suffix;
  char mark = 0;
  // The first mark ends the numbers, and later marks stay in the suffix: "1.2.3-rc1+5" splits into
  // "1.2.3" and "rc1+5".
  if (auto at = rest.find_first_of("+-~"); at != std::string_view::npos) {
    main = rest.substr(0, at);
    suffix = rest.substr(at + 1);
    mark = rest[at];
  }

  std::uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  std::size_t pieces = 0;
  while (true) {
    auto dot = main.find('.');
    if (pieces == 3) return std::nullopt;
    auto number = parse_number(main.substr(0, dot));
    if (!number) return std::nullopt;
    *slots[pieces++] = *number;
    if (dot == std::string_view::npos) break;
    main.remove_prefix(dot + 1);
  }

  // A suffix after '+' is dropped and the version still counts as a release. After '-' or '~',
  // "rc10" becomes the text "rc" and the number 10, so it orders above "rc9", which plain text
  // comparison would get wrong.
  if (mark == '-' || mark == '~') {
    v.release = false;
    while (!suffix.empty()) {
      bool digits = is_digit(suffix.front());
      std::size_t n = 1;
      while (n < suffix.size() && is_digit(suffix[n]) == digits) ++n;
      std::string_view run = suffix.substr(0, n);
      if (digits) {
        // A number too long for 64 bits still orders above every shorter one.
        v.pre_release.emplace_back(parse_number(run).value_or(UINT64_MAX));
      } else {
        v.pre_release.emplace_back(std::string(run));
      }
      suffix.remove_prefix(n);
    }
  }
  return v;
}

std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b) {
  for (auto [x, y] : {std::pair{a.epoch, b.epoch}, std::pair{a.major, b.major},
                      std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (auto c = x <=> y; c != 0) return c;
  }
  // With equal numbers the release wins: 1.0.0 is above 1.0.0-rc1.
  if (a.release != b.release)
    return a.release ? std::strong_ordering::greater : std::strong_ordering::less;
  std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    if (x.index() != y.index()) {
      // A number ranks above a text.
      return x.index() == 0 ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    std::strong_ordering c = std::strong_ordering::equal;
    if (x.index() == 0) {
      c = std::get<0>(x) <=> std::get<0>(y);
    } else {
      // Byte order, whatever the signedness of char.
      int r = std::get<1>(x).compare(std::get<1>(y));
      c = r < 0 ? std::strong_ordering::less
                : (r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
    if (c != 0) return c;
  }
  // All shared runs are equal, so the longer list is the greater: "1.0-rc" is below "1.0-rc1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string_view release_notes_page() {
  return VESKO_RELEASE_NOTES_PAGE;
}

std::string release_notes_url(const std::optional<std::string>& version) {
  // A text that doesn't parse is left out of the address, which then leads to the plain page.
  if (version && parse_version_parts(*version)) {
    return std::string(release_notes_page()) + "#v" + *version;
  }
  return std::string(release_notes_page());
}

Status open_release_notes(platform::Opener& opener, const std::optional<std::string>& version) {
  return shell::open_external(opener, release_notes_url(version));
}

}  // namespace vesko::updates
