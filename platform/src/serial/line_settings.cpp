/*
 * Validates, merges and supplies serial line settings held in a DCB, with no state kept between
 * calls.
 */
#include "serial/line_settings.h"

namespace platform::serial {

DWORD ValidateLineSettings(const DCB& dcb) {
  bool ok = dcb.BaudRate != 0 && dcb.BaudRate <= kMaxBaudRate && dcb.ByteSize >= 5 &&
            dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS;
  // One and a half stop bits need 5 data bits, and two need 6 to 8, so 8 data bits with
  // ONE5STOPBITS is refused.
  if (ok && dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) ok = false;
  if (ok && dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) ok = false;
  // Identical characters could not tell stop from resume; with both flags off they are accepted.
  if (ok && (dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) ok = false;
  return ok ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Fields not copied, such as XonLim and fBinary, keep their value in `dcb`; nothing is validated
// here.
void MergeLineFields(const DCB& line, DCB* dcb) {
  dcb->BaudRate = line.BaudRate;
  dcb->ByteSize = line.ByteSize;
  dcb->Parity = line.Parity;
  dcb->StopBits = line.StopBits;
  dcb->fOutxCtsFlow = line.fOutxCtsFlow;
  dcb->fOutX = line.fOutX;
  dcb->fInX = line.fInX;
  dcb->XonChar = line.XonChar;
  dcb->XoffChar = line.XoffChar;
  dcb->fDtrControl = line.fDtrControl;
  dcb->fRtsControl = line.fRtsControl;
}

DCB DefaultDcb() {
  // Zeroing leaves fOutX, fInX and fOutxCtsFlow off.
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;  // DTR on while open
  dcb.fRtsControl = RTS_CONTROL_ENABLE;  // RTS on while open
  dcb.fTXContinueOnXoff = 1;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

}  // namespace platform::serial
