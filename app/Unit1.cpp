#include "Unit1.h"

#include <checks/check.h>
#include <session/framing.h>
#include <views/byte_views.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>

#include "port/line_panel.h"
#include "port/line_status_bar.h"
#include "port/window_settings.h"
#include "pump/exception_box.h"
#include "received/hex_font.h"
#include "received/received_view.h"
#include "send/quick_send_dialog.h"
#include "send/quick_send_row.h"
#include "send/send_line.h"
#include "widgets/button_action.h"
#include "widgets/keyboard_rules.h"

TForm1* Form1 = nullptr;

namespace {

using exception_box::Guarded;
using exception_box::ShownError;

// The frame and caption around the client area that the .ui holds (a 4-pixel sizing border
// on each side and a 19-pixel caption): the stored 526 x 399 window is 518 x 372 inside.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;
constexpr int kStoredClientWidth = 526 - kFrameWidth;
constexpr int kStoredClientHeight = 399 - kFrameHeight;

// The text area's panel as stored: its place, and its margins to the window's right edge
// and (at the stored size) its bottom edge.
constexpr int kPanel3Left = 32;
constexpr int kPanel3Top = 152;
constexpr int kPanel3StoredHeight = 201;
constexpr int kPanel3RightMargin = 29;
// The port box's panel as stored, and the port box's width and the speed column in it.
constexpr int kPanel1Left = 296;
constexpr int kPanel1Top = 16;
constexpr int kPanel1StoredWidth = 185;
constexpr int kPortBoxStoredWidth = 65;
constexpr int kSpeedColumnLeft = 96;
// Between the panel, the send line and the status bar.
constexpr int kGap = 4;
// Beyond the text's own width, room the text area's document and cursor want.
constexpr int kRowSlack = 8;

// The values the stored layout gives the component.
constexpr std::int32_t kStoredBaudRate = 1200;
const char* const kStoredCommPort = "COM2";

constexpr unsigned char kEnq = 0x05;

std::string ToStd(const QString& text) {
  return text.toStdString();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), TComponent(nullptr) {
  setupUi(this);
  ApplyPlatformLook();
  BuildMenuBar();
  status_ = new LineStatusBar(this);
  BuildLinePanel();
  BuildSendLine();
  BuildQuickSend();
  // The stored layout's enabled states are the closed line's; the send line and the quick-send
  // buttons, made here, take them too.
  Show(ViewOf(line_));
  // Measured with the window's font, before the text area may take the hex view's.
  defaultSize_ = ComputeDefaultSize();
  setMinimumSize(MinimumClientSize());
  resize(defaultSize_);
  PlaceCentredOnScreen();
  received_ = new ReceivedView(Memo1, this);
  // What is typed is sent in the encoding the text area reads with.
  sendLine_->setEncoding(received_->Encoding());
  connect(received_, &ReceivedView::EncodingChanged, sendLine_, &SendLine::setEncoding);
  BuildKeyboard();
  FillMenuBar();

  SerialLine1 = std::make_unique<TSerialLine>(this);
  SerialLine1->SetBaudRate(kStoredBaudRate);
  SerialLine1->SetCommPort(kStoredCommPort);
  // The session takes the component's events; a record's box shows through the call that
  // made it (a click's handler, or the component's dispatch: see qt_message_pump.h).
  session_ = std::make_unique<session::LineSession>(
      *SerialLine1, sessionHost_.host, [this](const session::Record& record) { Render(record); });
  {
    const QSignalBlocker blocker(chkReconnect);
    chkReconnect->setChecked(window_settings::LoadReconnect());
  }
  session_->SetReconnect(chkReconnect->isChecked());
  session_->WatchModemLines(true);
  WireFraming();

  Guarded([&] { FormCreate(this); });
  status_->SetPort(QString::fromStdString(SerialLine1->CommPort()));
  LayOut();
}

TForm1::~TForm1() {
  // A window destroyed without being closed still lets go of its port.
  if (line_ != LineState::kClosing) MoveLine(LineState::kClosing);
  Guarded([&] { session_->Close(); });
  if (Form1 == this) Form1 = nullptr;
}

// The layout names system colours (tooltip background for the window, the light 3-D edge
// for the text areas) and a sans font; they come from the platform's palette here. Labels
// size themselves to their text, so a wider font than the layout's never clips them.
void TForm1::ApplyPlatformLook() {
  QPalette windowPalette = palette();
  windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::ToolTipBase));
  setPalette(windowPalette);
  for (QWidget* textArea : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Edit1)}) {
    QPalette p = textArea->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Midlight));
    textArea->setPalette(p);
  }
  for (QLabel* label : {Label1, Label2, Label3, Label4}) label->adjustSize();
  // What is typed is what is used: no completion from the items, which would turn "12"
  // into "1200" as it is typed.
  ComboBox1->setCompleter(nullptr);
  ComboBox2->setCompleter(nullptr);
}

void TForm1::PlaceCentredOnScreen() {
  if (QScreen* s = screen())
    move(s->availableGeometry().center() -
         QPoint((width() + kFrameWidth) / 2, (height() + kFrameHeight) / 2));
}

QSize TForm1::MinimumClientSize() const {
  return {std::max(kStoredClientWidth,
                   kPanel3Left + linePanel_->sizeHint().width() + kPanel3RightMargin),
          clientTop_ + kStoredClientHeight + LinePanelHeight()};
}

int TForm1::LinePanelHeight() const {
  return linePanel_->sizeHint().height() + kGap;
}

// The session frames what arrives by the text area's choice; the burst gap that asks for
// reaches the line from the next opening, and the framer times itself by the line then.
void TForm1::WireFraming() {
  const auto apply = [this](frames::Mode mode, frames::LineEnd lineEnd) {
    session::Framing framing;
    framing.mode = mode;
    framing.lineEnd = lineEnd;
    session_->SetFraming(framing);
  };
  apply(received_->Framing(), received_->LineEnd());
  connect(received_, &ReceivedView::FramingChanged, this,
          [this, apply](frames::Mode mode, frames::LineEnd lineEnd) {
            Guarded([&] { apply(mode, lineEnd); });
          });
}

// The send line sits under the text area; in the tab order its parts come right after
// "Enviar ENQ", so Tab goes from one way of sending to the other.
void TForm1::BuildSendLine() {
  auto* line = new SendLine(this);
  line->setObjectName(QStringLiteral("SendLine1"));
  connect(line, &SendLine::sendRequested, this,
          [this](const QByteArray& bytes) { Guarded([&] { SendLineRequested(bytes); }); });
  sendLine_ = line;
  QWidget* previous = btnSendCR;
  for (QWidget* part :
       {static_cast<QWidget*>(line->modeBox()), static_cast<QWidget*>(line->edit()),
        static_cast<QWidget*>(line->lineEndBox()), static_cast<QWidget*>(line->sendButton()),
        static_cast<QWidget*>(line->quickSendButton()), static_cast<QWidget*>(line->repeatBox()),
        static_cast<QWidget*>(line->intervalBox()), static_cast<QWidget*>(line->checkBox()),
        static_cast<QWidget*>(chkReconnect)}) {
    QWidget::setTabOrder(previous, part);
    previous = part;
  }
}

void TForm1::SendLineRequested(const QByteArray& bytes) {
  Send(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A button's entry goes through the send line, so that it is sent, refused and reported as
// the line's own are.
void TForm1::BuildQuickSend() {
  quickSend_ = new QuickSendRow(this);
  quickSend_->setObjectName(QStringLiteral("QuickSendRow1"));
  connect(quickSend_, &QuickSendRow::entryChosen, this, [this](const quick_send::Entry& entry) {
    Guarded([&] { sendLine_->sendMessage(entry.message, entry.name); });
  });
  connect(sendLine_, &SendLine::quickSendEditRequested, this,
          [this] { Guarded([&] { EditQuickSend(); }); });
  OrderQuickSendTabs();
}

void TForm1::EditQuickSend() {
  auto* dialog = new QuickSendDialog(quickSend_->entries(), sendLine_->encoding(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    Guarded([&] {
      quickSend_->setEntries(dialog->entries());
      OrderQuickSendTabs();
      LayOut();
    });
  });
  dialog->open();
}

// The buttons come after the send line's parts, before "Reconectar automaticamente".
void TForm1::OrderQuickSendTabs() {
  QWidget* previous = sendLine_->checkBox();
  for (QPushButton* button : quickSend_->buttons()) {
    QWidget::setTabOrder(previous, button);
    previous = button;
  }
}

QSize TForm1::ComputeDefaultSize() const {
  // The widest row the hex view draws: stamped, sixteen bytes (every gap of fewer than
  // views::kHexGapDigits digits gives a row of one width).
  const QFont hexFont = hex_font::For(Memo1->font());
  const auto wall = std::chrono::system_clock::now();
  const auto steady = std::chrono::steady_clock::now();
  const views::Arrival now{wall, steady};
  const views::Arrival before{wall - std::chrono::milliseconds(99999),
                              steady - std::chrono::milliseconds(99999)};
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i);
  const std::string row = views::StampedBurstText(views::View::kHex, bytes, 16, now, &before);
  const int rowWidth = QFontMetrics(hexFont).horizontalAdvance(QString::fromStdString(row));

  const QMargins panelMargins = Panel3->layout()->contentsMargins();
  const int memoWidth = rowWidth + 2 * static_cast<int>(Memo1->document()->documentMargin()) +
                        2 * Memo1->frameWidth() +
                        Memo1->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + kRowSlack;
  const int panelWidth = memoWidth + panelMargins.left() + panelMargins.right();
  int width = std::max(kStoredClientWidth, kPanel3Left + panelWidth + kPanel3RightMargin);
  width = std::max(width, kPanel3Left + linePanel_->sizeHint().width() + kPanel3RightMargin);
  int height = clientTop_ + kPanel3Top + LinePanelHeight() + kPanel3StoredHeight + kGap +
               status_->sizeHint().height();
  height += sendLine_->sizeHint().height() + kGap;
  if (!quickSend_->isHidden()) height += quickSend_->sizeHint().height() + kGap;
  // Never wider or taller than the screen it opens on.
  if (QScreen* s = screen()) {
    const QSize room = s->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
    width = std::max(kStoredClientWidth, std::min(width, room.width()));
    height = std::max(clientTop_ + kStoredClientHeight, std::min(height, room.height()));
  }
  return {width, height};
}

// The controls above the text area keep their stored places; the status bar takes the
// bottom edge, the quick-send buttons (when shown) and the send line sit on it, and the text
// area's panel fills the rest.
void TForm1::LayOut() {
  menuBar_->setGeometry(0, 0, width(), clientTop_);
  const int statusHeight = status_->sizeHint().height();
  status_->setGeometry(0, height() - statusHeight, width(), statusHeight);
  const int panelWidth = width() - kPanel3Left - kPanel3RightMargin;
  int bottom = height() - statusHeight - kGap;
  if (!quickSend_->isHidden()) {
    const int rowHeight = quickSend_->sizeHint().height();
    quickSend_->setGeometry(kPanel3Left, bottom - rowHeight, panelWidth, rowHeight);
    bottom -= rowHeight + kGap;
  }
  const int sendHeight = sendLine_->sizeHint().height();
  sendLine_->setGeometry(kPanel3Left, bottom - sendHeight, panelWidth, sendHeight);
  bottom -= sendHeight + kGap;
  const int lineTop = clientTop_ + kPanel3Top;
  linePanel_->setGeometry(kPanel3Left, lineTop, panelWidth, linePanel_->sizeHint().height());
  const int panelTop = lineTop + LinePanelHeight();
  Panel3->setGeometry(kPanel3Left, panelTop, panelWidth, bottom - panelTop);
  LayOutPortBox();
}

// The port box takes the width the window has beyond the stored layout's: a device path or a
// by-id name shows whole sooner. Its panel grows with it and the speed box keeps beside it.
void TForm1::LayOutPortBox() {
  const int extra = std::max(0, width() - kStoredClientWidth);
  Panel1->setGeometry(kPanel1Left, clientTop_ + kPanel1Top, kPanel1StoredWidth + extra,
                      Panel1->height());
  ComboBox1->resize(kPortBoxStoredWidth + extra, ComboBox1->height());
  Label3->move(kSpeedColumnLeft + extra, Label3->y());
  ComboBox2->move(kSpeedColumnLeft + extra, ComboBox2->y());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

QKeySequence TForm1::OpenKey() {
  return QKeySequence(Qt::CTRL | Qt::Key_O);
}
// Ctrl+F is the text area's find; Ctrl+Shift+O pairs with Ctrl+O and means nothing to the
// editing controls or the desktop (Ctrl+W closes windows, Ctrl+Shift+F is full screen on KDE).
QKeySequence TForm1::CloseKey() {
  return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
}
QKeySequence TForm1::SendEnqKey() {
  return QKeySequence(Qt::CTRL | Qt::Key_E);
}
QKeySequence TForm1::ClearKey() {
  return QKeySequence(Qt::CTRL | Qt::Key_L);
}
QKeySequence TForm1::SaveKey() {
  return QKeySequence(Qt::CTRL | Qt::Key_S);
}

void TForm1::BuildKeyboard() {
  for (QPushButton* button :
       {btnStart, btnStop, btnSendCR, btnSend, Button1, sendLine_->sendButton()})
    keyboard_rules::PressOnEnter(button);
  keyboard_rules::JumpToEndsOnCtrlHomeEnd(Memo1);

  // A button's key belongs to its action, which the menu bar shows too.
  auto bind = [this](const QKeySequence& key, QPushButton* button) {
    QAction* action = button_action::For(button, this);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    button->setToolTip(button->toolTip() + QStringLiteral(" (") +
                       key.toString(QKeySequence::NativeText) + u')');
    return action;
  };
  openAction_ = bind(OpenKey(), btnStart);
  closeAction_ = bind(CloseKey(), btnStop);
  sendEnqAction_ = bind(SendEnqKey(), btnSendCR);

  // The text area's own actions, from its context menu, where their keys show too.
  for (QAction* action : received_->Menu()->actions()) {
    const QString text = action->text();
    if (text == QStringLiteral("Limpar"))
      action->setShortcut(ClearKey());
    else if (text == QString::fromUtf8("Salvar…"))
      action->setShortcut(SaveKey());
    else
      continue;
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
  }
}

void TForm1::UseStartOptions(const StartOptions& options) {
  if (!options.port.empty()) {
    ComboBox1->setEditText(QString::fromStdString(options.port));
    SerialLine1->SetCommPort(options.port);
    status_->SetPort(QString::fromStdString(options.port));
  }
  if (options.speed) {
    ComboBox2->setEditText(QString::number(*options.speed));
    SerialLine1->SetBaudRate(*options.speed);
  }
  // They set the boxes, as if chosen there.
  LineChoice choice = linePanel_->choice();
  if (options.dataBits) choice.dataBits = *options.dataBits;
  if (options.parity) choice.parity = *options.parity;
  if (options.stopBits) choice.stopBits = *options.stopBits;
  if (options.flow) choice.flow = *options.flow;
  linePanel_->setChoice(choice);
  TakeLineChoice();
}

std::optional<TFlowControl> TForm1::RequestedFlow() const {
  return linePanel_->choice().flow;
}

void TForm1::RestoreLastLine() {
  const std::optional<window_settings::LastLine> last = window_settings::LoadLastLine();
  if (!last) return;
  ComboBox1->setEditText(last->port);
  ComboBox2->setEditText(last->speed);
  linePanel_->setChoice(last->choice);
}

void TForm1::StoreLine() {
  window_settings::StoreLastLine({QString::fromStdString(SerialLine1->CommPort()),
                                  ComboBox2->currentText(), linePanel_->choice()});
}

// --- Handlers ----------------------------------------------------------------------------

void TForm1::SerialLine1ReceiveData(void* Buffer, std::uint16_t BufferLength) {
  // The view keeps a copy: the bytes behind Buffer are the session's only during the call.
  received_->Receive(static_cast<const std::uint8_t*>(Buffer), BufferLength);
  status_->CountReceived(BufferLength);
}

void TForm1::CheckMove(LineState to) const {
  COMUNICACAO_CHECK(MayMove(line_, to), "TForm1: the line moves only as its table allows");
}

void TForm1::MoveLine(LineState to) {
  CheckMove(to);
  line_ = to;
  Show(ViewOf(to));
}

void TForm1::Show(const LineView& view) {
  if (view.controls) {
    // In this order, always: a control disabled with the focus hands it on to the next one in
    // the tab order that is enabled by then, so the order decides where the focus lands.
    const LineControls& c = *view.controls;
    ComboBox1->setEnabled(c.choosePort);
    ComboBox2->setEnabled(c.choosePort);
    btnStop->setEnabled(c.close);
    btnSendCR->setEnabled(c.send);
    btnSend->setEnabled(c.send);
    btnStart->setEnabled(c.open);
    sendLine_->setSendingEnabled(c.send);
    linePanel_->setControlsEnabled(c.close);
    quickSend_->setSendingEnabled(c.send);
  }
  if (view.status) status_->SetState(*view.status);
}

void TForm1::btnStartClick(TObject*) {
  // The controls switch first, so they show the open state while the opening runs; a failed
  // opening puts them back (its record, or an exception that left without one).
  MoveLine(LineState::kOpening);
  status_->SetPort(QString::fromStdString(SerialLine1->CommPort()));
  status_->SetNote({});
  try {
    session_->Open();
  } catch (...) {
    if (line_ == LineState::kOpening) ShowClosed();
    throw;
  }
}

void TForm1::btnStopClick(TObject*) {
  // The move its record makes, asked before the closing runs.
  CheckMove(LineState::kClosed);
  session_->Close();
}

void TForm1::on_chkReconnect_toggled(bool on) {
  Guarded([&] {
    window_settings::StoreReconnect(on);
    session_->SetReconnect(on);
  });
}

bool TForm1::Send(const void* bytes, std::size_t count) {
  return session_->Send(bytes, count);
}

void TForm1::btnSendClick(TObject*) {
  // The line edit holds at most 32767 characters, so the count always fits.
  QByteArray bytes = Edit1->text().toLatin1();
  Send(bytes.constData(), static_cast<std::uint16_t>(bytes.size()));
}

void TForm1::btnSendCRClick(TObject*) {
  Send(&kEnq, 1);
}

void TForm1::ComboBox1Exit(TObject*) {
  SerialLine1->SetCommPort(ToStd(ComboBox1->currentText()));
  status_->SetPort(ComboBox1->currentText());
}

void TForm1::FormCreate(TObject*) {
  ComboBox1->setCurrentIndex(1);
  ComboBox2->setCurrentIndex(0);
  // A user who opened a port before starts where they left off.
  RestoreLastLine();
  SerialLine1->SetCommPort(ToStd(ComboBox1->currentText()));
  SerialLine1->SetBaudRate(StrToInt(ToStd(ComboBox2->currentText())));
  TakeLineChoice();
}

void TForm1::ComboBox2Exit(TObject*) {
  try {
    SerialLine1->SetBaudRate(StrToInt(ToStd(ComboBox2->currentText())));
  } catch (const EConvertError&) {
    // The box shows the speed that will be used, not a text that was refused.
    ComboBox2->setEditText(QString::number(SerialLine1->BaudRate()));
    throw;
  }
}

void TForm1::Button1Click(TObject*) {
  close();
}

void TForm1::FlushReceived() {
  received_->Flush();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (line_ != LineState::kClosing) MoveLine(LineState::kClosing);
  Guarded([&] { session_->Close(); });
  event->accept();
}

// --- Name-bound slots --------------------------------------------------------------------

void TForm1::on_btnStart_clicked() {
  Guarded([&] { btnStartClick(this); });
}
void TForm1::on_btnStop_clicked() {
  Guarded([&] { btnStopClick(this); });
}
void TForm1::on_btnSend_clicked() {
  Guarded([&] { btnSendClick(this); });
}
void TForm1::on_btnSendCR_clicked() {
  Guarded([&] { btnSendCRClick(this); });
}
void TForm1::on_Button1_clicked() {
  Guarded([&] { Button1Click(this); });
}
void TForm1::on_ComboBox1_focusLeft() {
  Guarded([&] { ComboBox1Exit(this); });
}
void TForm1::on_ComboBox2_focusLeft() {
  Guarded([&] { ComboBox2Exit(this); });
}
