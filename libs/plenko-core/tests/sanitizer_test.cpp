// The test build's sanitizers stop a test at the first finding, float-to-integer conversions
// included, so a conversion bug cannot pass as a warning in the output.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

int to_int(double value) {
  volatile double v = value;
  return static_cast<int>(v);
}

}  // namespace

TEST(SanitizedBuildDeathTest, FloatToIntegerOverflowEndsTheTest) {
#ifndef PLENKO_SANITIZED
  GTEST_SKIP() << "only the sanitizer build checks conversions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(to_int(1.5), 1);
  EXPECT_DEATH(to_int(std::numeric_limits<double>::quiet_NaN()), "outside the range");
  EXPECT_DEATH(to_int(3e9), "outside the range");
#endif
}
