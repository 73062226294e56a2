/*
 * Edits the dialog's own copy of the quick-send entries. entries_ holds the data and list_ shows
 * one row for each, so a row number is also an entry's index, and the two must change together.
 * Choosing a row makes ShowChosen fill the fields with their signals blocked; a change by the user
 * runs Edited, which writes the fields back into that entry and relabels its row. Remove and Move
 * relabel the rows as well, because the key shown depends on the position. accept closes the
 * dialog only when Fault finds nothing in any entry.
 */
#include "send/quick_send_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "send/quick_send_row.h"
#include "send/send_choice_texts.h"

// Entries beyond kMaxEntries are left out of the copy, so they are missing from entries() too.
QuickSendDialog::QuickSendDialog(const QList<quick_send::Entry>& entries, views::Encoding encoding,
                                 QWidget* parent)
    : QDialog(parent),
      entries_(entries.mid(0, quick_send::kMaxEntries)),
      encoding_(encoding),
      list_(new QListWidget(this)),
      add_(new QPushButton(QStringLiteral("Adicionar"), this)),
      remove_(new QPushButton(QStringLiteral("Remover"), this)),
      up_(new QPushButton(QStringLiteral("Subir"), this)),
      down_(new QPushButton(QStringLiteral("Descer"), this)),
      name_(new QLineEdit(this)),
      mode_(new QComboBox(this)),
      text_(new QLineEdit(this)),
      lineEnd_(new QComboBox(this)),
      check_(new QComboBox(this)),
      reason_(new QLabel(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(QString::fromUtf8("Botões de envio rápido"));
  // The texts must come in the order of the enums' values: ShowChosen and Edited cast between a
  // box's index and the enum.
  mode_->addItems(send_line::ModeTexts());
  lineEnd_->addItems(send_line::LineEndTexts());
  check_->addItems(send_line::CheckTexts());
  text_->setToolTip(
      QStringLiteral("Texto com escapes como \\r \\n \\x05, ou bytes em "
                     "hexadecimal como 05 1A FF"));
  add_->setToolTip(QString::fromUtf8("Acrescenta um botão (até doze)"));
  reason_->setStyleSheet(QStringLiteral("color: #b00000;"));
  reason_->setWordWrap(true);
  buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));

  auto* side = new QVBoxLayout;
  for (QPushButton* button : {add_, remove_, up_, down_}) side->addWidget(button);
  side->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(side);

  auto* message = new QHBoxLayout;
  message->addWidget(mode_);
  message->addWidget(text_, 1);
  auto* ends = new QHBoxLayout;
  ends->addWidget(lineEnd_);
  auto* checkLabel = new QLabel(QString::fromUtf8("Verificação"), this);
  checkLabel->setBuddy(check_);
  ends->addSpacing(12);
  ends->addWidget(checkLabel);
  ends->addWidget(check_);
  ends->addStretch(1);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Nome"), name_);
  form->addRow(QStringLiteral("Mensagem"), message);
  form->addRow(QStringLiteral("Fim de linha"), ends);

  auto* all = new QVBoxLayout(this);
  all->addLayout(top, 1);
  all->addLayout(form);
  all->addWidget(reason_);
  all->addWidget(buttons_);

  for (qsizetype i = 0; i < entries_.size(); ++i) list_->addItem(ItemText(i));

  connect(add_, &QPushButton::clicked, this, &QuickSendDialog::Add);
  connect(remove_, &QPushButton::clicked, this, &QuickSendDialog::Remove);
  connect(up_, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { Move(+1); });
  connect(list_, &QListWidget::currentRowChanged, this, &QuickSendDialog::ShowChosen);
  connect(name_, &QLineEdit::textChanged, this, &QuickSendDialog::Edited);
  connect(text_, &QLineEdit::textChanged, this, &QuickSendDialog::Edited);
  connect(mode_, &QComboBox::currentIndexChanged, this, &QuickSendDialog::ModeEdited);
  connect(lineEnd_, &QComboBox::currentIndexChanged, this, &QuickSendDialog::Edited);
  connect(check_, &QComboBox::currentIndexChanged, this, &QuickSendDialog::Edited);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QuickSendDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QuickSendDialog::reject);

  // The row of an empty list is -1 already, so setting it signals nothing; the direct call below
  // is what disables the fields then.
  list_->setCurrentRow(entries_.isEmpty() ? -1 : 0);
  ShowChosen();
}

// Reads the entry from entries_, so the entry must be in place there before its row is added or
// relabelled.
QString QuickSendDialog::ItemText(qsizetype index) const {
  const QString name = entries_[index].name;
  return QStringLiteral("%1: %2").arg(
      QuickSendRow::KeyFor(index).toString(QKeySequence::NativeText),
      name.isEmpty() ? QStringLiteral("(sem nome)") : name);
}

void QuickSendDialog::Add() {
  if (entries_.size() >= quick_send::kMaxEntries) return;
  entries_.append(quick_send::Entry());
  list_->addItem(ItemText(entries_.size() - 1));
  // Runs ShowChosen through the row's signal, which enables the name field; a disabled field could
  // not take the focus below.
  list_->setCurrentRow(static_cast<int>(entries_.size() - 1));
  name_->setFocus(Qt::OtherFocusReason);
}

void QuickSendDialog::Remove() {
  const int row = list_->currentRow();
  if (row < 0) return;
  {
    // The list moves its current row while the item goes: shown once both agree again.
    const QSignalBlocker quiet(list_);
    // takeItem() hands the item over to the caller, who has to delete it.
    delete list_->takeItem(row);
  }
  entries_.removeAt(row);
  Refresh();  // the keys of those after it moved up
  // Chooses the entry that moved into the gap, or the new last one: removing row 2 of three gives
  // min(2, 1) = 1, and removing the only entry gives min(0, -1) = -1.
  list_->setCurrentRow(std::min(row, static_cast<int>(entries_.size()) - 1));
  // Called directly because the row's number may be what it was before, and then setCurrentRow()
  // signals nothing although another entry now stands there.
  ShowChosen();
}

// Swaps the entry with its neighbour, -1 for up and +1 for down; past either end nothing happens.
// The list's items stay in place and only their texts change, so the choice has to follow the
// entry to its new row.
void QuickSendDialog::Move(int by) {
  const int row = list_->currentRow();
  const int to = row + by;
  if (row < 0 || to < 0 || to >= entries_.size()) return;
  entries_.swapItemsAt(row, to);
  Refresh();
  list_->setCurrentRow(to);
}

void QuickSendDialog::Refresh() {
  for (int i = 0; i < list_->count(); ++i) list_->item(i)->setText(ItemText(i));
}

void QuickSendDialog::ShowChosen() {
  const int row = list_->currentRow();
  const bool chosen = row >= 0 && row < entries_.size();
  // The type is spelled out because the parts have different pointer types, from which no common
  // one is deduced.
  for (QWidget* part :
       std::initializer_list<QWidget*>{name_, mode_, text_, lineEnd_, check_, remove_})
    part->setEnabled(chosen);
  up_->setEnabled(row > 0);
  // With three entries, row 2 is the last: 2 + 1 < 3 fails and "Descer" goes off.
  down_->setEnabled(chosen && row + 1 < entries_.size());
  add_->setEnabled(entries_.size() < quick_send::kMaxEntries);
  // With no row chosen, a default entry blanks the fields.
  const quick_send::Entry shown = chosen ? entries_[row] : quick_send::Entry();
  // Showing an entry is no edit of it.
  const QSignalBlocker quietName(name_);
  const QSignalBlocker quietMode(mode_);
  const QSignalBlocker quietText(text_);
  const QSignalBlocker quietEnd(lineEnd_);
  const QSignalBlocker quietCheck(check_);
  // With signals on, this first change would run Edited while the other fields still held the
  // former entry's values, and write those into the newly chosen one.
  name_->setText(shown.name);
  mode_->setCurrentIndex(static_cast<int>(shown.message.mode));
  text_->setText(shown.message.text);
  lineEnd_->setCurrentIndex(static_cast<int>(shown.message.end));
  check_->setCurrentIndex(static_cast<int>(shown.message.check));
  reason_->clear();
}

// Only the switch to Hex resets the line end; one picked afterwards is kept. The reset is silent,
// so the single call of Edited stores both fields together.
void QuickSendDialog::ModeEdited() {
  if (mode_->currentIndex() == static_cast<int>(send_line::Mode::kHex)) {
    const QSignalBlocker quiet(lineEnd_);  // taken with the mode, below
    lineEnd_->setCurrentIndex(static_cast<int>(send_line::LineEnd::kNone));
  }
  Edited();
}

// Takes over all the fields whichever one changed, which lets one slot serve them all.
void QuickSendDialog::Edited() {
  const int row = list_->currentRow();
  if (row < 0 || row >= entries_.size()) return;
  quick_send::Entry& entry = entries_[row];
  entry.name = name_->text();
  entry.message = {static_cast<send_line::Mode>(mode_->currentIndex()), text_->text(),
                   static_cast<send_line::LineEnd>(lineEnd_->currentIndex()),
                   static_cast<send_line::Check>(check_->currentIndex())};
  list_->item(row)->setText(ItemText(row));
  reason_->clear();  // it was about what was there before
}

// The name comes first, and one of spaces only counts as missing; the key then identifies the
// button. The message is composed just to learn whether it can be, and the result is dropped.
QString QuickSendDialog::Fault(qsizetype index) const {
  const quick_send::Entry& entry = entries_[index];
  if (entry.name.trimmed().isEmpty())
    return QStringLiteral("O botão %1 não tem nome.")
        .arg(QuickSendRow::KeyFor(index).toString(QKeySequence::NativeText));
  const send_line::Parsed parsed = send_line::Compose(entry.message, encoding_);
  return parsed.ok() ? QString() : QStringLiteral("«%1»: %2").arg(entry.name, parsed.error);
}

void QuickSendDialog::accept() {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    const QString fault = Fault(i);
    if (fault.isEmpty()) continue;
    // The row must be chosen before the reason is set: the change of row runs ShowChosen, which
    // clears the reason.
    list_->setCurrentRow(static_cast<int>(i));
    reason_->setText(fault);
    return;
  }
  // An empty list gets here too, so removing every button is accepted.
  QDialog::accept();
}
