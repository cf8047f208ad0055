// Table cases for records: an input text and what it must give, either the record written
// back ("{...}") or the reader's failure text, marked with a leading "! ".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json.h"

namespace vesko::testing {

struct ReadCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

inline std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
  return os << c.name;
}

template <class T>
void expect_reads_as(const ReadCase& c) {
  SCOPED_TRACE(c.name);
  auto r = json::parse<T>(c.input);
  if (c.expected.starts_with("! ")) {
    ASSERT_FALSE(r.ok()) << "read as " << json::write(*r);
    EXPECT_EQ(r.error(), c.expected.substr(2));
  } else {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(json::write(*r), c.expected);
  }
}

// The reader's failure text, or "" when the text reads.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::parse<T>(text);
  return r.ok() ? std::string() : r.error();
}

}  // namespace vesko::testing
