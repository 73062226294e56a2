// The checks library (checks/) under the names the platform and the component have always used,
// with the platform's debugger output added to what a failed check writes: the same line goes
// to OutputDebugStringA, once per check, when the check does not abort.
#pragma once

#include <checks/check.h>
#include <checks/failure_output.h>
#include <checks/first_caller.h>
#include <checks/owner_thread.h>

namespace platform::checks {

using ::checks::Failed;
using ::checks::FirstCaller;
using ::checks::kEnabled;
using ::checks::OwnerThread;

namespace detail {

// The debugger output for a failed check's line (platform/src/checks.cpp).
void ToDebugger(const char* line);

// Set by every file that sees these names, so by every program that uses the platform's
// checks: a static registrar of the platform's own would be left out of a program by the
// linker, which takes a library's file only when something refers to it. Here the reference
// is in the user's own file, so the output cannot be lost, whatever the order of the libraries.
inline const bool kDebuggerOutputSet = (::checks::SetFailureOutput(&ToDebugger), true);

}  // namespace detail

}  // namespace platform::checks
