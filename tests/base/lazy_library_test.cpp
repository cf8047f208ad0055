#include "base/lazy_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesko {
namespace {

TEST(LazyLibraryTest, FindsTheFunctionsOfALibraryItOpens) {
  LazyLibrary math("libm.so.6", "the maths library");
  EXPECT_EQ(math.failure(), "");
  auto* real_cos = reinterpret_cast<double (*)(double)>(math.symbol("cos"));
  ASSERT_NE(real_cos, nullptr);
  EXPECT_DOUBLE_EQ(real_cos(0.5), std::cos(0.5));
  EXPECT_EQ(math.symbol("no_such_function_in_libm"), nullptr);
  EXPECT_EQ(math.failure(), "");
}

TEST(LazyLibraryTest, ALibraryThatIsMissingSaysWhatItIsAndWhy) {
  LazyLibrary missing("libvesko-no-such-library.so.9", "the frobnicator");
  EXPECT_EQ(missing.symbol("anything"), nullptr);
  const std::string& why = missing.failure();
  EXPECT_EQ(why.rfind("the frobnicator couldn't be loaded (", 0), 0u) << why;
  EXPECT_NE(why.find("libvesko-no-such-library.so.9"), std::string::npos) << why;
  // Tried once: the answer stays the same.
  EXPECT_EQ(missing.symbol("anything"), nullptr);
  EXPECT_EQ(&missing.failure(), &why);
}

// Forwarders as a library's file defines them: the real function when it is there, the
// failure value when the library or the function is not.
LazyLibrary forwarded_math("libm.so.6", "the maths library");
LazyLibrary forwarded_missing("libvesko-no-such-library.so.9", "the frobnicator");

VESKO_LAZY_FORWARD(forwarded_math, double, cbrt, (double x), (x), -1.0)
VESKO_LAZY_FORWARD(forwarded_math, double, vesko_no_such_function, (double x), (x), -1.0)
VESKO_LAZY_FORWARD(forwarded_missing, double, frobnicate, (double x), (x), -1.0)
VESKO_LAZY_FORWARD(forwarded_missing, void, unfrobnicate, (double), (0.0), )

TEST(LazyLibraryTest, ForwardersCallTheRealFunctionOrReturnTheFailureValue) {
  EXPECT_DOUBLE_EQ(cbrt(27.0), 3.0);
  EXPECT_DOUBLE_EQ(vesko_no_such_function(27.0), -1.0);
  EXPECT_DOUBLE_EQ(frobnicate(27.0), -1.0);
  unfrobnicate(1.0);
  EXPECT_NE(forwarded_missing.failure(), "");
}

}  // namespace
}  // namespace vesko
