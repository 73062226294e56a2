// The local heap: zero-filled blocks, counted so tests can see that nothing leaks.
#include <platform/testing.h>
#include <platform/winapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Each block carries a tag before the caller's bytes so LocalFree can refuse what it did not
// hand out instead of corrupting the allocator.
constexpr std::uint64_t kTag = 0x4C4F43414C424C4BULL;  // "LOCALBLK"
struct alignas(std::max_align_t) Header {
  std::uint64_t tag;
  SIZE_T bytes;
};

std::atomic<std::int64_t> g_liveBlocks{0};

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  DWORD error = 0;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::LocalAlloc, &error)) {
    SetLastError(error);
    return nullptr;
  }
  if (bytes > SIZE_MAX - sizeof(Header)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* raw = (flags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(Header) + bytes)
                                      : std::malloc(sizeof(Header) + bytes);
  if (raw == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* header = new (raw) Header{kTag, bytes};
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return header + 1;
}

HLOCAL LocalFree(HLOCAL mem) {
  if (mem == nullptr) return nullptr;
  Header* header = static_cast<Header*>(mem) - 1;
  if (header->tag != kTag) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  header->tag = 0;
  std::free(header);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  return nullptr;
}

SIZE_T LocalSize(HLOCAL mem) {
  const Header* header = mem == nullptr ? nullptr : static_cast<const Header*>(mem) - 1;
  if (header == nullptr || header->tag != kTag) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return header->bytes;
}

std::int64_t platform::testing::LiveLocalBlocks() {
  return g_liveBlocks.load();
}
