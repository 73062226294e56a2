// The status bar under the text area: the port's full name, the line's real settings
// ("9600 8N1", with those the device does not have named after them), the state (Aberta /
// Fechada / Desconectada / Reconectando…), a note on what went wrong last (a refused speed, a
// hang-up, a full write queue), and the bytes received and sent. It spans the window's width:
// the note takes what is left beside the others, and a name or note cut to fit has its whole
// text in its tooltip.
//
// The counters are drawn at most every 100 ms, on a single-shot timer started by a count: a
// flood costs no repaint per burst, and an idle window no timer at all.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QStatusBar>
#include <QString>
#include <QTimer>
#include <cstdint>

#include "port/port_state.h"

class ElidedLabel;
class QLabel;

class LineStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit LineStatusBar(QWidget* parent = nullptr);

  static QString StateName(PortState state);

  void SetPort(const QString& name);
  // The settings read back from the line; empty while no port is open.
  void SetLine(const QString& settings);
  void SetState(PortState state);
  PortState State() const { return current_; }
  // Empty clears it.
  void SetNote(const QString& note);

  void CountReceived(std::uint64_t bytes);
  void CountSent(std::uint64_t bytes);
  // Draws the counters now rather than at the timer.
  void FlushCounts();

  QString PortText() const { return portName_; }
  QString LineText() const;
  QString StateText() const;
  QString NoteText() const;
  // The note as far as it fits ("…" where it was cut), and its tooltip.
  QString ShownNoteText() const;
  QString NoteToolTip() const;
  QString CountsText() const;

 private:
  void ShowCounts();

  ElidedLabel* port_;  // cut in the middle: by-id names differ at their end
  QLabel* line_;
  QLabel* state_;
  ElidedLabel* note_;  // cut at its end
  QLabel* counts_;
  QString portName_;
  PortState current_ = PortState::kClosed;
  std::uint64_t received_ = 0;
  std::uint64_t sent_ = 0;
  QTimer countsTimer_;
};
