// Lets a GUI toolkit's event loop serve the platform's message queue of its thread.
#pragma once

namespace platform {

// A descriptor that is readable exactly while the calling thread's message queue holds at
// least one message (it is made readable when a post finds the queue empty and drained when
// the last message is taken). Watch it for reading and call Application->ProcessMessages()
// (or PeekMessageA/DispatchMessageA) when it fires. Creates the queue; the descriptor stays
// valid for the thread's life and is owned by the platform.
int MessageQueueWakeFd();

}  // namespace platform
