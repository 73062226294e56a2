// The small dialog that edits the quick-send buttons: their list, in the buttons' order with
// each one's key, and under it the chosen entry's name, mode, message, line end and check.
//
//   [ F2: Ler registros    ]  [Adicionar]
//   [ F3: Reiniciar        ]  [Remover]
//   [                      ]  [Subir]
//   [                      ]  [Descer]
//   Nome        [Ler registros         ]
//   Mensagem    [Hex] [01 03 00 00 00 0A    ]
//   Fim de linha [nenhum]   Verificação [Modbus CRC]
//   reason, in red
//                               [OK] [Cancelar]
//
// Up to kMaxEntries entries ("Adicionar" is off at the most). Switching an entry's mode to Hex
// sets its line end to "nenhum", as the send line's Hex starts. "OK" takes the entries only
// when every one has a name and a message that can be sent in the window's encoding (what the
// send line would refuse); otherwise it shows why, on the first entry at fault, and stays open.
//
// Thread rules: user-interface thread only.
#pragma once

#include <views/byte_views.h>

#include <QDialog>
#include <QList>

#include "send/quick_send_entries.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class QuickSendDialog : public QDialog {
  Q_OBJECT
 public:
  QuickSendDialog(const QList<quick_send::Entry>& entries, views::Encoding encoding,
                  QWidget* parent = nullptr);

  const QList<quick_send::Entry>& entries() const { return entries_; }

  // "OK": taken, or refused with a reason.
  void accept() override;

  // The parts, for tests.
  QListWidget* list() const { return list_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* upButton() const { return up_; }
  QPushButton* downButton() const { return down_; }
  QLineEdit* nameEdit() const { return name_; }
  QComboBox* modeBox() const { return mode_; }
  QLineEdit* textEdit() const { return text_; }
  QComboBox* lineEndBox() const { return lineEnd_; }
  QComboBox* checkBox() const { return check_; }
  QLabel* reasonLabel() const { return reason_; }
  QDialogButtonBox* buttonBox() const { return buttons_; }

 private:
  void Add();
  void Remove();
  void Move(int by);
  void ShowChosen();
  void Edited();
  void ModeEdited();
  QString ItemText(qsizetype index) const;
  void Refresh();
  // Why entry `index` cannot be taken; empty when it can.
  QString Fault(qsizetype index) const;

  QList<quick_send::Entry> entries_;
  views::Encoding encoding_;
  QListWidget* list_;
  QPushButton* add_;
  QPushButton* remove_;
  QPushButton* up_;
  QPushButton* down_;
  QLineEdit* name_;
  QComboBox* mode_;
  QLineEdit* text_;
  QComboBox* lineEnd_;
  QComboBox* check_;
  QLabel* reason_;
  QDialogButtonBox* buttons_;
};
