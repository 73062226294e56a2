// The process's resident memory now, for the watch that bounds what a broker can make the
// library hold.
#pragma once

#include <cstddef>

namespace mqtt {

// Bytes; 0 when the kernel does not say.
std::size_t ResidentBytes();

// What each byte the program holds costs in resident memory: under ThreadSanitizer its shadow
// memory comes on top, several bytes for each.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kResidentPerByte = 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::size_t kResidentPerByte = 5;
#else
inline constexpr std::size_t kResidentPerByte = 1;
#endif
#else
inline constexpr std::size_t kResidentPerByte = 1;
#endif

}  // namespace mqtt
