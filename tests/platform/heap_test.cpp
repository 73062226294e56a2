// The local heap's own answers: a block's size, and what it says of memory it did not hand out.
#include <gtest/gtest.h>
#include <platform/winapi.h>

namespace {

TEST(LocalHeap, SizeIsWhatWasAskedAndNothingForForeignMemory) {
  for (SIZE_T bytes : {SIZE_T{0}, SIZE_T{1}, SIZE_T{2049}}) {
    HLOCAL block = LocalAlloc(LPTR, bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LocalSize(block), bytes);
    EXPECT_EQ(LocalFree(block), nullptr);
  }
  alignas(std::max_align_t) char foreign[64] = {};
  SetLastError(0);
  EXPECT_EQ(LocalSize(foreign + 32), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(LocalSize(nullptr), 0u);
}

}  // namespace
