// Whether debugger output (OutputDebugStringA) reaches stderr.
//
// It is silent by default: a debugger is rarely attached, and a line such as "Time to Exit" at
// every closing is noise for the person using the program. Setting the environment variable
// COMUNICACAO_DEBUG_OUTPUT to anything but "0" shows it at start-up; ShowDebugOutput overrides
// that at any time (the console program's --debug calls it). A DebugOutputCapture
// (platform/testing.h) receives every text whatever this setting.
#pragma once

namespace platform {

// true: each text goes to stderr on a line of its own; false: it is dropped.
void ShowDebugOutput(bool show);

// The current setting (the environment's until ShowDebugOutput is first called).
bool DebugOutputShown();

}  // namespace platform
