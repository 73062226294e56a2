/*
 * Finds text in a QPlainTextEdit by moving that widget's own selection, which doubles as the
 * memory of where the search stands. Buttons, actions and the field's Enter key all end in Find,
 * which asks StartOfSearch for a starting cursor, tries from there, then once more from the far
 * end. The outcome label is the only record of how it went, and editing the field or the case box
 * clears it, as it would no longer fit.
 */
#include "widgets/find_bar.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>

namespace {

QToolButton* ArrowButton(QWidget* parent, Qt::ArrowType arrow, const QString& name,
                         const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setArrowType(arrow);
  button->setToolTip(tip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

FindBar::FindBar(QPlainTextEdit* text, QWidget* parent)
    : QWidget(parent),
      text_(text),
      field_(new QLineEdit(this)),
      matchCase_(new QCheckBox(QStringLiteral("Diferenciar maiúsculas"), this)),
      outcome_(new QLabel(this)),
      open_(new QAction(QStringLiteral("Localizar…"), this)),
      next_(new QAction(QStringLiteral("Localizar a próxima"), this)),
      previous_(new QAction(QStringLiteral("Localizar a anterior"), this)) {
  setObjectName(QStringLiteral("FindBar"));
  // Its own background: the panel around the text area may have a colour of its own.
  setAutoFillBackground(true);
  field_->setObjectName(QStringLiteral("FindField"));
  field_->setPlaceholderText(QStringLiteral("Localizar"));
  field_->setClearButtonEnabled(true);
  // Enter is caught here rather than through returnPressed, as that signal does not tell whether
  // Shift was held.
  field_->installEventFilter(this);
  matchCase_->setObjectName(QStringLiteral("FindMatchCase"));
  matchCase_->setToolTip(QStringLiteral("Diferenciar maiúsculas de minúsculas"));
  outcome_->setObjectName(QStringLiteral("FindOutcome"));

  QToolButton* previous = ArrowButton(this, Qt::UpArrow, QStringLiteral("FindPrevious"),
                                      QStringLiteral("Anterior (Shift+F3)"));
  QToolButton* next =
      ArrowButton(this, Qt::DownArrow, QStringLiteral("FindNext"), QStringLiteral("Próxima (F3)"));
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("FindClose"));
  close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close->setToolTip(QStringLiteral("Fechar (Esc)"));
  close->setAutoRaise(true);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 3, 0, 0);
  row->setSpacing(4);
  row->addWidget(field_, 1);
  row->addWidget(previous);
  row->addWidget(next);
  row->addWidget(matchCase_);
  row->addWidget(outcome_);
  row->addWidget(close);

  // Tab goes from the text area into the bar, when it shows.
  QWidget* before = text_;
  for (QWidget* stop :
       {static_cast<QWidget*>(field_), static_cast<QWidget*>(previous), static_cast<QWidget*>(next),
        static_cast<QWidget*>(matchCase_), static_cast<QWidget*>(close)}) {
    QWidget::setTabOrder(before, stop);
    before = stop;
  }

  // A QAction's shortcut works only once the action has been added to a widget, which is left to
  // whoever holds these actions.
  open_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  next_->setShortcut(QKeySequence(Qt::Key_F3));
  previous_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
  connect(open_, &QAction::triggered, this, &FindBar::Open);
  connect(next_, &QAction::triggered, this, [this] {
    Open();
    FindNext();
  });
  connect(previous_, &QAction::triggered, this, [this] {
    Open();
    FindPrevious();
  });
  connect(previous, &QToolButton::clicked, this, &FindBar::FindPrevious);
  connect(next, &QToolButton::clicked, this, &FindBar::FindNext);
  connect(close, &QToolButton::clicked, this, &FindBar::Close);
  // textEdited comes only from the user's typing; a setText from code leaves the old outcome
  // showing.
  connect(field_, &QLineEdit::textEdited, outcome_, &QLabel::clear);
  connect(matchCase_, &QCheckBox::toggled, outcome_, &QLabel::clear);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Limits Esc to when the focus is in the bar or one of its children, so Esc elsewhere in the
  // window keeps its own meaning.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &FindBar::Close);
  // An explicit hide keeps the bar closed when its parent is shown; without it the bar would
  // appear along with the parent.
  hide();
}

void FindBar::Open() {
  show();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void FindBar::Close() {
  // Hiding a widget that holds the focus makes Qt pass it on to another one, so the text area is
  // given the focus after that.
  hide();
  outcome_->clear();
  text_->setFocus(Qt::OtherFocusReason);
}

bool FindBar::FindNext() {
  return Find(false);
}

bool FindBar::FindPrevious() {
  return Find(true);
}

QString FindBar::Outcome() const {
  return outcome_->text();
}

bool FindBar::Find(bool backward) {
  const QString wanted = field_->text();
  if (wanted.isEmpty()) {
    outcome_->clear();
    return false;
  }
  QTextDocument::FindFlags flags;
  if (backward) flags |= QTextDocument::FindBackward;
  if (matchCase_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  QTextDocument* document = text_->document();
  // QTextDocument::find leaves from the selection's end going forward and from its start going
  // back, so the current match is not found again at once. In "kg 1 kg 2" with the first "kg"
  // selected, the search starts at 2 and finds the one at 5; the next starts at 7, finds none and
  // goes round to 0.
  QTextCursor found = document->find(wanted, StartOfSearch(backward), flags);
  QString outcome;
  if (found.isNull()) {
    // The second try covers the whole document, not just the part before the start, so a sole
    // match that is already selected is found again and reported as having gone round.
    QTextCursor from(document);
    if (backward) from.movePosition(QTextCursor::End);
    found = document->find(wanted, from, flags);
    outcome = backward ? QStringLiteral("Recomeçou do fim") : QStringLiteral("Recomeçou do início");
  }
  if (found.isNull()) {
    outcome_->setText(QStringLiteral("Não encontrado"));
    return false;
  }
  text_->setTextCursor(found);
  text_->ensureCursorVisible();
  outcome_->setText(outcome);
  return true;
}

QTextCursor FindBar::StartOfSearch(bool backward) const {
  const QTextCursor cursor = text_->textCursor();
  // After a match the selection decides, even if the user has scrolled away from it; the visible
  // lines matter only while nothing is selected.
  if (cursor.hasSelection()) return cursor;
  // The cursor of a text area that only shows text sits where the newest text went in.
  const QRect shown = text_->viewport()->rect();
  QTextCursor edge = text_->cursorForPosition(backward ? shown.bottomRight() : shown.topLeft());
  // Widens the start to the whole block, so a match anywhere in the first or last shown line
  // counts, including wrapped parts of it scrolled out of view.
  edge.movePosition(backward ? QTextCursor::EndOfBlock : QTextCursor::StartOfBlock);
  return edge;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      Find(key->modifiers() & Qt::ShiftModifier);
      // Taking the key here keeps Enter from also reaching the field's own handling or the window
      // around the bar.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
