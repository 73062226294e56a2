// The process's resident memory now, for the watch that bounds what a broker can make the
// library hold.
#pragma once

#include <cstddef>

namespace mqtt {

// Bytes; 0 when the kernel does not say.
std::size_t ResidentBytes();

}  // namespace mqtt
