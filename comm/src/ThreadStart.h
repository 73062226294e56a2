// What an opening hands each of its two threads when it makes them: the port, the close event
// that tells the thread to end, the window its posts go to, and the opening's number.
//
// Thread rules: given to the thread's constructor, while it is suspended, and never changed.
#pragma once

#include <platform/winapi.h>

struct ThreadStart {
  HANDLE commFile = nullptr;
  HANDLE closeEvent = nullptr;
  HWND notifyWnd = nullptr;
  // Which opening the thread serves; its hang-up request carries it (see TSerialLine).
  LPARAM opening = 0;
};
