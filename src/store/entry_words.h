// The words of the dictations, each once, with how many dictations hold it. The near-match pass
// of a dictation search compares the query's words with these instead of with every dictation,
// then asks the full-text index only for the dictations holding the words that came close.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/sql.h"

namespace vesko::store {

// Counts the distinct words of a new dictation's text. Runs inside the caller's transaction,
// beside the INSERT.
Status add_entry_words(sqlite3* db, std::string_view text);
// Takes removed dictations' words back out; a word no dictation holds any more is deleted.
Status remove_entry_words(sqlite3* db, const std::vector<std::string_view>& texts);

// Fills entry_words from the dictations when the table is new (a file made before it).
// Runs inside the caller's transaction.
Status migrate_entry_words(sqlite3* db);

// The words of the dictations that near_word accepts for the fuzzy word. The connection keeps
// the words it read, in their near forms, for as long as the file is as it was then: no other
// connection has committed since (PRAGMA data_version) and this one has changed no row.
Result<std::vector<std::string>> near_entry_words(Connection& c, const std::string& fuzzy_word);

}  // namespace vesko::store
