// Why a read or write thread ended before its start report: the step it could not take and
// the system's code. OpenPort names it in the error of the opening it gives up.
//
// Thread rules: written by its thread before the thread ends; read by the owner only once it
// has seen that end (the wait on the thread orders the two).
#pragma once

#include <platform/winapi.h>

struct StartFailure {
  // What the thread could not do, as the opening's error says it ("make its events"); empty
  // while nothing failed.
  const char* step = nullptr;
  DWORD error = 0;
};
