// Hiding personal data before a note leaves the program: phone numbers, social security
// numbers, payment card numbers, bank account and routing numbers, and e-mail addresses,
// written or spoken the way a transcript writes them ("dana dot lee at acme dot io"). Each
// finding becomes a token naming its kind. Everything here is a pure function of its input.
//
// Texts are handled as sequences of Unicode scalar values: indexes and lengths count
// characters. A digit is an ASCII digit; a letter has the Alphabetic property; alphanumeric is
// a letter or a character of a Numeric category; white space is the White_Space property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/rows.h"

namespace vesko::notes {

enum class RedactionKind { phone, ssn, card, account, email };

// "[phone]", "[SSN]", "[card]", "[account]", "[email]".
std::string_view redaction_token(RedactionKind kind);

struct RedactionSpan {
  std::size_t start = 0;  // characters, end exclusive
  std::size_t end = 0;
  RedactionKind kind = RedactionKind::phone;
  bool operator==(const RedactionSpan&) const = default;
};

struct RedactionCounts {
  std::uint64_t phone = 0;
  std::uint64_t ssn = 0;
  std::uint64_t card = 0;
  std::uint64_t account = 0;
  std::uint64_t email = 0;

  void add(RedactionKind kind);
  RedactionCounts& operator+=(const RedactionCounts& other);
  std::uint64_t total() const { return phone + ssn + card + account + email; }
  bool operator==(const RedactionCounts&) const = default;
};

// The findings of a text, sorted by start and never overlapping: e-mail addresses first (a
// number inside one is no number), then numbers.
std::vector<RedactionSpan> redact_text(std::string_view text);
std::vector<RedactionSpan> redact_chars(const std::u32string& chars);

// The text with each span replaced by its token; the spans must be sorted and apart.
std::string apply_redactions(std::string_view text, const std::vector<RedactionSpan>& spans);

std::pair<std::string, RedactionCounts> redact_string(std::string_view text);

// Redacts the note's text fields in place. The counts cover what the user wrote and said
// (title, notes, tags, own to-dos, bookmark labels, transcript); the summary and the to-dos
// taken from it are redacted too but not counted, since they repeat the transcript.
RedactionCounts redact_note(Note& note);

// Whether the word [start, end) can end a spoken address's local part, and where that part
// starts (after the word's leading punctuation).
std::pair<bool, std::size_t> spoken_local_part(const std::u32string& chars, std::size_t start,
                                               std::size_t end);

// ---- The number pass ----

struct NumberGroup {
  std::size_t start = 0;  // characters, end exclusive
  std::size_t end = 0;
  bool joined_by_list = false;  // follows the previous group after list punctuation
  bool joined_by_dash = false;  // a hyphen, en dash, full stop or spoken "dash" before it
};

// Which kinds of number the words just before a position speak of.
struct ContextFlags {
  bool ssn = false;
  bool routing = false;
  bool account = false;
  bool phone = false;
  bool email = false;
  bool operator==(const ContextFlags&) const = default;
};

// Phone, SSN, card and account spans in text order; none covers a masked character.
std::vector<RedactionSpan> find_number_spans(const std::u32string& chars,
                                             const std::vector<bool>& mask);

// The flags set by the last six words of the 80 characters before `position`.
ContextFlags context_flags(const std::u32string& chars, std::size_t position);

// The kind of the number made of groups[first, end), if any.
std::optional<RedactionKind> classify_number(const std::u32string& chars,
                                             const std::vector<NumberGroup>& groups,
                                             std::size_t first, std::size_t end,
                                             const ContextFlags& context);

bool is_ssn(const std::vector<int>& digits, const std::vector<std::size_t>& group_lengths,
            bool ssn_context);
bool is_card(const std::vector<int>& digits, const std::vector<std::size_t>& group_lengths);
bool all_year_groups(const std::vector<int>& digits, const std::vector<std::size_t>& group_lengths);

// The letters of the word after `position` (white space skipped), lower-cased.
std::u32string next_word_lower(const std::u32string& chars, std::size_t position);

// Every digit of the groups, in order.
std::vector<int> group_digits(const std::u32string& chars, const std::vector<NumberGroup>& groups);

}  // namespace vesko::notes
