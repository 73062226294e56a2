// Where a failed check's line goes besides standard error, when the check does not abort: one
// output a layer above adds (the platform, its debugger output). Called at most once per check,
// with no lock of this library held; never called before an abort, which writes standard error
// only, since the output's own lock may be the one held wrongly.
#pragma once

namespace checks {

using FailureOutput = void (*)(const char* line);

// Sets the output (nullptr: none) and returns the one it replaces.
FailureOutput SetFailureOutput(FailureOutput output);

}  // namespace checks
