// The fuzzy pass of the dictation search: a query word matches a text word that begins with
// it, or, for words of four characters or more, one that is close by Jaro-Winkler similarity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesko::store {

// Jaro-Winkler similarity over Unicode scalar values, from 0 to 1.
double jaro_winkler(std::u32string_view a, std::u32string_view b);

// The query's lower-cased words reduced to their letters and digits; empty ones dropped.
std::vector<std::string> fuzzy_words(const std::vector<std::string>& words);

// Whether every fuzzy word matches at least one word of `text`.
bool fuzzy_match(std::string_view text, const std::vector<std::string>& fuzzy_words);

}  // namespace vesko::store
