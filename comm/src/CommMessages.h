// The messages between the component, its window and its threads. Nobody outside the component
// posts them: a front end sees only the events they become (see SerialLine.h).
//
// Thread rules: none; constants.
#pragma once

#include <platform/winapi.h>

// WM_USER = 0x400.
inline constexpr UINT MSG_COMM_DATA = WM_USER + 1;       // read thread -> window: n, data block
inline constexpr UINT MSG_COMM_HANGUP = WM_USER + 2;     // a thread -> window: 0, its opening
inline constexpr UINT MSG_THREAD_STARTED = WM_USER + 3;  // 0: read thread, other: write thread
// read thread -> window: the error word, a text block with its "Comm Event: " text
inline constexpr UINT MSG_COMM_LINE_ERROR = WM_USER + 0x10;
// read thread -> window: the modem lines' state (MS_* bits) after a change, 0
inline constexpr UINT MSG_COMM_MODEM_LINES = WM_USER + 0x11;
inline constexpr UINT MSG_WRITE_DATA = WM_USER + 1;  // SendData -> write thread: n, block
// The window to itself: notifications it has held back are due (see NotifyWndProc).
inline constexpr UINT MSG_COMM_HELD_DUE = WM_USER + 0x100;
// The component to its window: a place in the queue (wParam: its number). What was posted
// before it has been dispatched once it arrives.
inline constexpr UINT MSG_COMM_MARK = WM_USER + 0x101;
