// Ending a thread's message traffic before the thread itself ends.
#pragma once

namespace platform {

// From now on every post to the calling thread fails as if it had ended, while the messages
// already queued stay there for it to take (PeekMessageA) and release what they carry. A thread
// that owns the data its messages point to calls this on its way out, so that no message can
// arrive after its last look and be dropped, with its data, when the thread ends.
void SealThreadMessageQueue();

}  // namespace platform
