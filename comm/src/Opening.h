// One opening of the port: what OpenPort makes (step 1 on) and ReleaseOpening undoes.
//
// The port handle, the close event, the log file's token, the two threads and the four objects
// the threads share with the component. A new opening starts from nothing, so nothing of an
// earlier one (a flag, a gate's count, a thread's start value) can leak into it.
//
// The shared objects are always there, from the opening's first step: the threads take them by
// reference, so they are declared before the threads and outlive them. An opening whose thread
// would not end is left behind whole (see ReleaseOpening), so that thread still has them. The
// delivery credit alone is shared further: a notification held across a reopening repays the
// credit of the opening it came from.
//
// Thread rules: the user-interface thread's; the threads use only the shared objects, each of
// which guards itself (see their headers), and their own start values.
#pragma once

#include <comm/SerialLine.h>
#include <platform/winapi.h>

#include <cstdint>
#include <memory>

#include "DeliveryCredit.h"
#include "ModemWatch.h"
#include "PortStatusGate.h"
#include "ReadThread.h"
#include "WriteBacklog.h"
#include "WriteThread.h"

struct Opening {
  HANDLE commFile = nullptr;    // step 3; IsOpen from then on
  HANDLE closeEvent = nullptr;  // step 5
  std::uint64_t logToken = 0;   // step 1: the log file it opened (0: none)
  // Set by the start-up wait when a thread ended without its start report.
  bool startAbandoned = false;

  const std::shared_ptr<DeliveryCredit> credit =
      std::make_shared<DeliveryCredit>(TSerialLine::kMaxBlocksInFlight);
  PortStatusGate statusGate;
  ModemWatch modemWatch;
  WriteBacklog backlog{TSerialLine::kMaxQueuedWriteBlocks, TSerialLine::kMaxQueuedWriteBytes};

  // Steps 7 and 8; each emptied by its StopThread once it has ended.
  std::unique_ptr<TReadThread> readThread;
  std::unique_ptr<TWriteThread> writeThread;
};
