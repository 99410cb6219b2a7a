// Thrown failures live in storage the program reserves, with the heap as the
// overflow; every throw of the tests goes through it, and these push its limits.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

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

// Counts the objects alive, so that a failure that never ends shows.
struct CountedFailure {
  static inline int alive = 0;
  CountedFailure() { ++alive; }
  CountedFailure(const CountedFailure&) { ++alive; }
  ~CountedFailure() { --alive; }
};

// These run before any test has thrown, while every slot is free. A slot never
// given back, or given back while its failure lives on, would otherwise hide
// behind the heap once the tests before had used the slots up.
class TheSlotsAreGivenBack : public testing::Environment {
 public:
  void SetUp() override {
    // One failure after another: each ends with its handler, and the next takes
    // the slot it gave back.
    const void* first_address = nullptr;
    for (int round = 0; round < 40; ++round) {
      try {
        throw CountedFailure();
      } catch (const CountedFailure& failure) {
        EXPECT_EQ(CountedFailure::alive, 1) << "round " << round;
        if (round == 0) first_address = &failure;
        EXPECT_EQ(&failure, first_address) << "round " << round;
      }
      EXPECT_EQ(CountedFailure::alive, 0) << "round " << round;
    }
    // A failure being handled outlives the ones raised and handled in its handler.
    try {
      rtl::Raise(rtl::EConvertError(u"the outer failure"));
    } catch (const rtl::Exception& outer) {
      for (int inner = 0; inner < 3; ++inner) {
        try {
          rtl::Raise(rtl::EConvertError(u"an inner failure"));
        } catch (const rtl::Exception&) {
        }
      }
      EXPECT_EQ(outer.Message(), u"the outer failure");
    }
  }
};
testing::Environment* const the_slots_are_given_back =
    testing::AddGlobalTestEnvironment(new TheSlotsAreGivenBack);

struct LargeFailure {
  char payload[4096];
};

// A failure moved to another place keeps its class, its message, short, long or
// a literal, and where it was raised.
TEST(ExceptionStorage, AMovedFailureKeepsWhatItSays) {
  for (const std::u16string& message : {std::u16string(u"short"), std::u16string(100, u'x')}) {
    rtl::EConvertError failure(message);
    failure.SetAddress(0x1234);
    const rtl::EConvertError moved(std::move(failure));
    EXPECT_EQ(moved.ClassName(), u"EConvertError");
    EXPECT_EQ(moved.Message(), message);
    EXPECT_EQ(moved.Address(), 0x1234u);
  }
  rtl::EOutOfMemory exhausted;
  const rtl::EOutOfMemory moved(std::move(exhausted));
  EXPECT_EQ(moved.Message(), u"Out of memory");
}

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
