// Every form of new takes the platform's memory, so that whatever frees a block
// frees it the way it was taken; under the sanitizers a block of another family
// freed here is reported as a mismatch.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "fake_platform.h"

namespace {

struct Form {
  const char* name;
  std::function<void*()> allocate;
  std::function<void(void*)> free;
  bool throws;
};

const Form kForms[] = {
    {"new", [] { return static_cast<void*>(new char); },
     [](void* block) { delete static_cast<char*>(block); }, true},
    {"new[]", [] { return static_cast<void*>(new char[8]); },
     [](void* block) { delete[] static_cast<char*>(block); }, true},
    {"nothrow new", [] { return static_cast<void*>(new (std::nothrow) char); },
     [](void* block) { delete static_cast<char*>(block); }, false},
    {"nothrow new[]", [] { return static_cast<void*>(new (std::nothrow) char[8]); },
     [](void* block) { delete[] static_cast<char*>(block); }, false},
};

TEST(Heap, EveryFormOfNewTakesThePlatformsMemory) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    FakePlatform fake;
    fake.fail_allocation = 2;
    void* block = form.allocate();
    EXPECT_EQ(fake.allocations, 1);
    form.free(block);
    if (form.throws) {
      EXPECT_THROW(form.allocate(), std::bad_alloc);
    } else {
      EXPECT_EQ(form.allocate(), nullptr);
    }
    EXPECT_TRUE(fake.allocation_failed);
  }
}

}  // namespace
