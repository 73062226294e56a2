// Lets a GUI toolkit's event loop serve the platform's message queue of its thread.
#pragma once

namespace platform {

// A descriptor that is readable whenever the calling thread's message queue holds a message.
// It is made readable when a post finds the queue empty, and drained only when this thread
// looks (PeekMessageA, Application->ProcessMessages) and finds the queue empty, so a thread
// kept busy by its messages is never written to again: one wake-up covers everything posted
// before it next finds nothing. Watch it for reading and call Application->ProcessMessages()
// (or PeekMessageA/DispatchMessageA until it finds nothing) when it fires; a wake-up may
// then find nothing, once. Creates the queue; the descriptor stays valid for the thread's life
// and is owned by the platform.
int MessageQueueWakeFd();

}  // namespace platform
