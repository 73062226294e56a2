// The window's menu bar: every choice the window has, as the same actions its buttons, its
// keys and the text area's context menu use, so a check or an enabled state shows alike in
// each. The stored layout moves down by the bar's height and keeps its places under it.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "Unit1.h"
#include "port/line_panel.h"
#include "program_version.h"
#include "received/received_view.h"
#include "widgets/button_action.h"

void TForm1::BuildMenuBar() {
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("MenuBar"));
  for (const char* title : {"&Arquivo", "&Exibir", "&Quadro", "&Linha", "Aj&uda"})
    menuBar_->addMenu(QString::fromUtf8(title));
  clientTop_ = menuBar_->sizeHint().height();
  // Only the stored layout's controls are children yet.
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (control != menuBar_) control->move(control->x(), control->y() + clientTop_);
}

void TForm1::FillMenuBar() {
  const QList<QAction*> menus = menuBar_->actions();
  QMenu* file = menus[0]->menu();
  QMenu* view = menus[1]->menu();
  QMenu* framing = menus[2]->menu();
  QMenu* line = menus[3]->menu();
  QMenu* help = menus[4]->menu();
  const ReceivedView::MenuActions shown = received_->Actions();

  file->addAction(shown.saveShown);
  file->addAction(shown.saveRaw);
  file->addSeparator();
  file->addAction(button_action::For(Button1, this));

  view->addActions(shown.views);
  view->addSeparator();
  view->addAction(shown.encodings);
  view->addAction(shown.stamp);
  view->addAction(shown.textSizes);
  view->addSeparator();
  view->addAction(shown.find);
  view->addAction(shown.clear);

  framing->addActions(shown.framings);
  framing->addSeparator();
  framing->addAction(shown.lineEnds);

  line->addAction(openAction_);
  line->addAction(closeAction_);
  line->addSeparator();
  line->addAction(sendEnqAction_);
  line->addSeparator();
  line->addAction(button_action::For(linePanel_->dtrToggle(), this));
  line->addAction(button_action::For(linePanel_->rtsToggle(), this));
  line->addAction(button_action::For(linePanel_->breakButton(), this));
  line->addSeparator();
  line->addAction(button_action::For(chkReconnect, this));

  // The window has no help of its own to show: only what it is.
  help->addAction(QStringLiteral("Sobre"), this, &TForm1::ShowAbout);
}

QString TForm1::AboutText() {
  return QString::fromUtf8(
             "Comunicação %1\n\nTerminal serial: conversa com um instrumento ou controlador "
             "pela porta serial; envia ENQ e mostra cada resposta numa linha.")
      .arg(QString::fromUtf8(ProgramVersion()));
}

// Window-modal without a loop of its own: the port goes on receiving while it shows.
void TForm1::ShowAbout() {
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8("Sobre Comunicação"),
                              AboutText(), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("AboutBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}
