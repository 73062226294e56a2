// The checks library's mutex (checks/checked_mutex.h) under the name the platform's insides use.
#pragma once

#include <checks/checked_mutex.h>

namespace platform::detail {

using CheckedMutex = ::checks::CheckedMutex;

}  // namespace platform::detail
