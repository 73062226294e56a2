// The line's settings the window chooses beside the speed: data bits, parity, stop bits and
// flow control. Flow is always a choice of the window's ("nenhum" asks for none): a line set
// from the window never keeps the device's own flow unseen.
//
// Thread rules: plain data.
#pragma once

#include <comm/SerialLine.h>

#include <cstdint>

struct LineChoice {
  std::uint8_t dataBits = 8;
  TParity parity = pNone;
  TStopBits stopBits = sb1_0;
  TFlowControl flow = fcNone;
};
