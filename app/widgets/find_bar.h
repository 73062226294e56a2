// A find bar for a text area, hidden until asked for: a field, "Anterior" and "Próxima",
// "Diferenciar maiúsculas", a word on how the last search went, and a close button.
//
// A search starts at the text area's selection (after it going forward, before it going
// back), or with none at the first line shown (going forward) or the last (going back), and
// goes round the end to the other end, saying so ("Recomeçou do início");
// the match becomes the text area's selection, scrolled into view. "Não encontrado" when the
// text holds none, and nothing moves. Matches lie within one line.
//
// Keys: in the field Enter finds the next match and Shift+Enter the previous one; Esc
// anywhere in the bar closes it and gives the focus back to the text area. The actions are
// for the window and its menus to hold: OpenAction ("Localizar…", Ctrl+F) shows the bar with
// the field's text selected, NextAction (F3) and PreviousAction (Shift+F3) show it too and
// search for what the field holds.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QTextCursor>
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

class FindBar : public QWidget {
  Q_OBJECT
 public:
  // Searches `text`; a child of `parent`, placed by the caller.
  FindBar(QPlainTextEdit* text, QWidget* parent);

  QAction* OpenAction() const { return open_; }
  QAction* NextAction() const { return next_; }
  QAction* PreviousAction() const { return previous_; }

  void Open();
  void Close();
  // Whether a match was found (and selected).
  bool FindNext();
  bool FindPrevious();

  QLineEdit* Field() const { return field_; }
  QCheckBox* MatchCase() const { return matchCase_; }
  // How the last search went: empty when it found a match where it looked first.
  QString Outcome() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Find(bool backward);
  QTextCursor StartOfSearch(bool backward) const;

  QPlainTextEdit* text_;
  QLineEdit* field_;
  QCheckBox* matchCase_;
  QLabel* outcome_;
  QAction* open_;
  QAction* next_;
  QAction* previous_;
};
