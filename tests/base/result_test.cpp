/*
 * Checks that a Result holds either a value or an error sentence, and that Status reports success
 * or failure alone.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

Result<int> half(int n) {
  if (n % 2) return err("The number is odd.");
  return n / 2;
}

TEST(Result, CarriesValueOrSentence) {
  auto a = half(4);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 2);
  auto b = half(3);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "The number is odd.");
  EXPECT_EQ(b.value_or(-1), -1);
  Status s = err(std::string("x"));
  EXPECT_FALSE(s.ok());
  // A default-made Status means success.
  EXPECT_TRUE(Status{}.ok());
}

}  // namespace
}  // namespace vesko
