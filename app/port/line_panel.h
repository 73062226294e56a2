// The "Linha" panel between the stored controls and the text area: the line's data bits,
// parity, stop bits and flow control beside the stored speed box, the DTR and RTS toggles, the
// "Break" button and the lamps of CTS, DSR, DCD and RI.
//
// The panel only shows and asks: the window applies what it asks through the line session,
// and sets the toggles and lamps from the session's records. A lamp is lit, dark, unknown (a
// device server has not told the lines yet) or not available (the device has none).
//
// Thread rules: user-interface thread only.
#pragma once

#include <comm/SerialLine.h>

#include <QWidget>
#include <array>
#include <cstdint>

#include "port/line_choice.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

enum class LampsState : std::uint8_t { kKnown, kUnknown, kNotAvailable };

class LinePanel : public QWidget {
  Q_OBJECT
 public:
  explicit LinePanel(QWidget* parent);

  LineChoice choice() const;
  // Shows `choice` without asking for it again.
  void setChoice(const LineChoice& choice);

  QComboBox* dataBitsBox() const { return dataBits_; }
  QComboBox* parityBox() const { return parity_; }
  QComboBox* stopBitsBox() const { return stopBits_; }
  QComboBox* flowBox() const { return flow_; }
  QCheckBox* dtrToggle() const { return dtr_; }
  QCheckBox* rtsToggle() const { return rts_; }
  QPushButton* breakButton() const { return break_; }

  // Shows a control line's state without asking for it.
  void showDtr(bool on);
  void showRts(bool on);

  // The lamps: `status` (MS_* bits) when kKnown.
  void showLamps(LampsState state, DWORD status = 0);
  // A lamp's state as shown, for tests: "on", "off", "unknown" or "n/a" (CTS, DSR, DCD, RI).
  QString lampState(int index) const;

  void setControlsEnabled(bool open);

 signals:
  void choiceChanged();
  void dtrRequested(bool on);
  void rtsRequested(bool on);
  void breakRequested();

 private:
  QComboBox* dataBits_;
  QComboBox* parity_;
  QComboBox* stopBits_;
  QComboBox* flow_;
  QCheckBox* dtr_;
  QCheckBox* rts_;
  QPushButton* break_;
  std::array<QLabel*, 4> lamps_{};
};
