// The quick-send buttons: one a remembered entry (quick_send_entries.h), in its order, named
// by it, in one row between the send line and the status bar, hidden when there are none. A
// click or the button's key asks for its entry to be sent (entryChosen); the window hands it
// to the send line, so it goes the way every send goes.
//
// The keys: F2 and F4 to F12 for the first ten buttons, Shift+F2 and Shift+F4 for the last
// two. Function keys are where they are on every keyboard layout (Ctrl with "-" or "=" is
// not: Portuguese keyboards put "=" under Shift), the line edit takes none of them, F1 is left
// to help, and F3 and Shift+F3 are the text area's find. A key held down sends once. Each button's
// tooltip names its key and what it sends.
//
// Off (as it starts, the port being closed) the buttons are disabled and their keys do nothing.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QWidget>

#include "send/quick_send_entries.h"

class QHBoxLayout;
class QPushButton;

class QuickSendRow : public QWidget {
  Q_OBJECT
 public:
  // The key of the button at `index` (0 to kMaxEntries - 1).
  static QKeySequence KeyFor(qsizetype index);

  // Reads the remembered entries.
  explicit QuickSendRow(QWidget* parent = nullptr);

  const QList<quick_send::Entry>& entries() const { return entries_; }
  // New entries (past kMaxEntries they are cut), remembered; the row shows them, or hides.
  void setEntries(const QList<quick_send::Entry>& entries);

  void setSendingEnabled(bool enabled);
  bool sendingEnabled() const { return enabled_; }

  // The buttons, in the entries' order, for the window's tab order and tests.
  const QList<QPushButton*>& buttons() const { return buttons_; }

 signals:
  void entryChosen(const quick_send::Entry& entry);

 private:
  void Rebuild();

  QHBoxLayout* layout_;
  QList<quick_send::Entry> entries_;
  QList<QPushButton*> buttons_;
  bool enabled_ = false;
};
