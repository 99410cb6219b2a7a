// Thrown failures live in storage the program reserves, with the heap as the
// overflow; every throw of the tests goes through it, and these push its limits.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "rtl/exceptions.h"

namespace {

// Each level holds its caught failure while the next level throws, so `depth`
// failures are alive at once at the deepest point.
std::u16string NestedFailures(int depth) {
  try {
    rtl::Raise(rtl::EConvertError(u"level " + std::u16string(depth, u'x')));
  } catch (const rtl::Exception& failure) {
    const std::u16string inner = depth > 1 ? NestedFailures(depth - 1) : u"";
    return std::u16string(failure.Message()) + u"|" + inner;
  }
}

TEST(ExceptionStorage, HoldsMoreLiveFailuresThanItsSlots) {
  std::u16string expected;
  for (int depth = 40; depth >= 1; --depth)
    expected += u"level " + std::u16string(depth, u'x') + u"|";
  EXPECT_EQ(NestedFailures(40), expected);
}

struct LargeFailure {
  char payload[4096];
};

TEST(ExceptionStorage, TakesFailuresLargerThanASlotAndRethrownOnes) {
  try {
    LargeFailure failure{};
    failure.payload[4095] = 'z';
    throw failure;
  } catch (const LargeFailure& failure) {
    EXPECT_EQ(failure.payload[4095], 'z');
  }
  const std::exception_ptr held = std::make_exception_ptr(rtl::EConvertError(u"held"));
  for (int i = 0; i < 40; ++i) {
    try {
      std::rethrow_exception(held);
    } catch (const rtl::EConvertError& failure) {
      EXPECT_EQ(failure.Message(), u"held");
    }
  }
}

}  // namespace
