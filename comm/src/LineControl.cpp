// The line's settings and its control lines: what an opening writes and reads back, setting
// them again while open, DTR, RTS, break and the modem status.
#include <comm/Log.h>
#include <comm/SerialLine.h>

#include <string>

#include "Opening.h"

namespace {

// A device that cannot say which settings it has is taken to have them all, as before.
std::uint8_t FieldsTheDeviceHas(HANDLE port) {
  COMMPROP properties{};
  properties.wPacketLength = sizeof properties;
  if (!GetCommProperties(port, &properties)) return lfAllFields;
  const DWORD settable = properties.dwSettableParams;
  std::uint8_t fields = 0;
  if (settable & SP_BAUD) fields |= lfBaudRate;
  if (settable & SP_DATABITS) fields |= lfByteSize;
  if (settable & SP_PARITY) fields |= lfParity;
  if (settable & SP_STOPBITS) fields |= lfStopBits;
  return fields;
}

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// The DCB's flow-control fields for `flow`; fcDeviceDefault leaves the device's own.
void AskFlow(TFlowControl flow, DCB& dcb) {
  if (flow == fcDeviceDefault) return;
  const bool rtsCts = flow == fcRtsCts;
  const bool xonXoff = flow == fcXonXoff;
  dcb.fOutxCtsFlow = rtsCts ? 1 : 0;
  if (rtsCts) {
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  } else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
    dcb.fRtsControl = RTS_CONTROL_ENABLE;  // RTS raised, as an opening leaves it
  }
  dcb.fOutX = xonXoff ? 1 : 0;
  dcb.fInX = xonXoff ? 1 : 0;
  if (xonXoff) {
    dcb.XonChar = kXon;
    dcb.XoffChar = kXoff;
  }
}

TFlowControl FlowOf(const DCB& dcb) {
  if (dcb.fOutxCtsFlow) return fcRtsCts;
  return dcb.fOutX || dcb.fInX ? fcXonXoff : fcNone;
}

}  // namespace

void TSerialLine::WriteLineSettings(bool haveState, DCB& dcb) {
  const HANDLE port = FOpening->commFile;
  const bool dtrOn = FActualLine.DtrOn;  // what lowering DTR or RTS left (see below)
  const bool rtsOn = FActualLine.RtsOn;
  FActualLine = TLineSettings{};
  FSettingsTaken = false;
  FSettingsError = 0;
  if (haveState) {
    // A speed of 0 or below wraps to 0 or above 2^31, which the device refuses: it is never
    // turned into "keep the old speed" here.
    dcb.BaudRate = static_cast<DWORD>(FBaudRate);
    dcb.Parity = FParity;
    dcb.StopBits = FStopBits;
    dcb.ByteSize = FByteSize;
    AskFlow(FFlowControl, dcb);
    if (!SetCommState(port, &dcb)) {
      FSettingsError = GetLastError();
      if (FSettingsError == 0) FSettingsError = ERROR_GEN_FAILURE;  // a failure is never 0
      LogSystemErrorQuietly(FSettingsError, "SetCommState: ");
    }
  }
  // What the line has is read back, not assumed from what was asked.
  DCB actual{};
  actual.DCBlength = sizeof actual;
  if (GetCommState(port, &actual)) {
    FActualLine.Known = true;
    FActualLine.BaudRate = actual.BaudRate;
    FActualLine.ByteSize = actual.ByteSize;
    FActualLine.Parity = static_cast<TParity>(actual.Parity);
    FActualLine.StopBits = static_cast<TStopBits>(actual.StopBits);
    FActualLine.Applies = FieldsTheDeviceHas(port);
    // A line lowered by EscapeCommFunction stays low: the DCB of a local port still names
    // the control the opening gave it.
    FActualLine.DtrOn = actual.fDtrControl != DTR_CONTROL_DISABLE && dtrOn;
    FActualLine.RtsOn = actual.fRtsControl != RTS_CONTROL_DISABLE && rtsOn;
    FActualLine.Flow = FlowOf(actual);
  }
  const TLineSettings& line = FActualLine;
  const auto same = [&](TLineField field, bool equal) { return equal || !line.AppliesTo(field); };
  FSettingsTaken = haveState && FSettingsError == 0 && line.Known &&
                   same(lfBaudRate, line.BaudRate == static_cast<DWORD>(FBaudRate)) &&
                   same(lfByteSize, line.ByteSize == FByteSize) &&
                   same(lfParity, line.Parity == FParity) &&
                   same(lfStopBits, line.StopBits == FStopBits) &&
                   (FFlowControl == fcDeviceDefault || line.Flow == FFlowControl);
}

void TSerialLine::LowerControlLinesAsAsked() {
  FDtrAtOpenError = 0;
  FRtsAtOpenError = 0;
  // Raised by the device's opening: only a line asked off needs a request. Under RTS/CTS the
  // device drives RTS itself.
  if (!FDtrAtOpen) {
    FDtrAtOpenError = EscapeOnPort(CLRDTR, "EscapeCommFunction (DTR off): ");
    if (FDtrAtOpenError == 0) FActualLine.DtrOn = false;
  }
  if (!FRtsAtOpen && FFlowControl != fcRtsCts) {
    FRtsAtOpenError = EscapeOnPort(CLRRTS, "EscapeCommFunction (RTS off): ");
    if (FRtsAtOpenError == 0) FActualLine.RtsOn = false;
  }
}

bool TSerialLine::ApplyLineSettings() {
  CheckOwnerThread();
  if (!IsOpen()) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool haveState = GetCommState(FOpening->commFile, &dcb) != FALSE;
  if (!haveState) LogSystemErrorQuietly(GetLastError(), "GetCommState: ");
  WriteLineSettings(haveState, dcb);
  return FSettingsTaken;
}

DWORD TSerialLine::EscapeOnPort(DWORD function, const char* logPrefix) {
  if (!EscapeCommFunction(FOpening->commFile, function)) {
    DWORD error = GetLastError();
    if (error == 0) error = ERROR_GEN_FAILURE;  // a failure is never 0
    LogSystemErrorQuietly(error, logPrefix);
    return error;
  }
  return 0;
}

DWORD TSerialLine::SetDtrLine(bool on) {
  CheckOwnerThread();
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  const DWORD error = EscapeOnPort(on ? SETDTR : CLRDTR, "EscapeCommFunction (DTR): ");
  if (error == 0) FActualLine.DtrOn = on;
  return error;
}

DWORD TSerialLine::SetRtsLine(bool on) {
  CheckOwnerThread();
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  const DWORD error = EscapeOnPort(on ? SETRTS : CLRRTS, "EscapeCommFunction (RTS): ");
  if (error == 0) FActualLine.RtsOn = on;
  return error;
}

DWORD TSerialLine::SetBreakLine(bool on) {
  CheckOwnerThread();
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  return EscapeOnPort(on ? SETBREAK : CLRBREAK, "EscapeCommFunction (break): ");
}

DWORD TSerialLine::ReadModemStatus(DWORD* status) {
  CheckOwnerThread();
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  DWORD lines = 0;
  if (!GetCommModemStatus(FOpening->commFile, &lines)) {
    DWORD error = GetLastError();
    if (error == 0) error = ERROR_GEN_FAILURE;
    // Not logged: a device server's lines unknown yet, or a device without them, is asked
    // about often and says nothing new.
    return error;
  }
  *status = lines;
  return 0;
}
