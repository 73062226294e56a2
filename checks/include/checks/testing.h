// Test hooks of the checks library.
#pragma once

namespace checks::testing {

// What a failed check does (checks/check.h): abort (true), or log once and go on (false). The
// build chooses the start value; a test that breaks a rule on purpose sets the one it means to
// see.
void SetFailureAborts(bool aborts);
bool FailureAborts();

}  // namespace checks::testing
