#include "Unit1.h"

#include <QCloseEvent>
#include <QPalette>
#include <QScreen>
#include <string>

#include "exception_box.h"
#include "received_view.h"

TForm1* Form1 = nullptr;

namespace {

using exception_box::Guarded;

// The window's outer size, frame and caption included; the .ui holds the client area inside
// it (a 4-pixel sizing border on each side and a 19-pixel caption).
constexpr int kOuterWidth = 526;
constexpr int kOuterHeight = 399;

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
  PlaceCentredOnScreen();
  received_ = new ReceivedView(Memo1, this);

  SerialLine1 = std::make_unique<TSerialLine>(this);
  SerialLine1->SetBaudRate(kStoredBaudRate);
  SerialLine1->SetCommPort(kStoredCommPort);
  SerialLine1->SetOnReceiveData([this](void* Buffer, std::uint16_t BufferLength) {
    Guarded([&] { SerialLine1ReceiveData(Buffer, BufferLength); });
  });

  Guarded([&] { FormCreate(this); });
}

TForm1::~TForm1() {
  // A window destroyed without being closed still lets go of its port.
  Guarded([&] { SerialLine1->ClosePort(); });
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
    move(s->availableGeometry().center() - QPoint(kOuterWidth / 2, kOuterHeight / 2));
}

// --- Handlers ----------------------------------------------------------------------------

void TForm1::SerialLine1ReceiveData(void* Buffer, std::uint16_t BufferLength) {
  // The view keeps a copy: the block behind Buffer is freed as soon as this returns.
  received_->Receive(static_cast<const std::uint8_t*>(Buffer), BufferLength);
}

void TForm1::btnStartClick(TObject*) {
  // The controls switch first, so they show the open state even when opening fails.
  ComboBox1->setEnabled(false);
  ComboBox2->setEnabled(false);
  btnStop->setEnabled(true);
  btnSendCR->setEnabled(true);
  btnSend->setEnabled(true);
  btnStart->setEnabled(false);
  SerialLine1->OpenPort();
}

void TForm1::btnStopClick(TObject*) {
  ComboBox1->setEnabled(true);
  ComboBox2->setEnabled(true);
  btnStop->setEnabled(false);
  btnSendCR->setEnabled(false);
  btnSend->setEnabled(false);
  btnStart->setEnabled(true);
  SerialLine1->ClosePort();
}

void TForm1::btnSendClick(TObject*) {
  // The line edit holds at most 32767 characters, so the count always fits.
  QByteArray bytes = Edit1->text().toLatin1();
  SerialLine1->SendData(bytes.constData(), static_cast<std::uint16_t>(bytes.size()));
}

void TForm1::btnSendCRClick(TObject*) {
  SerialLine1->SendData(&kEnq, 1);
}

void TForm1::ComboBox1Exit(TObject*) {
  SerialLine1->SetCommPort(ToStd(ComboBox1->currentText()));
}

void TForm1::FormCreate(TObject*) {
  ComboBox1->setCurrentIndex(1);
  ComboBox2->setCurrentIndex(0);
  SerialLine1->SetCommPort(ToStd(ComboBox1->currentText()));
  SerialLine1->SetBaudRate(StrToInt(ToStd(ComboBox2->currentText())));
}

void TForm1::ComboBox2Exit(TObject*) {
  SerialLine1->SetBaudRate(StrToInt(ToStd(ComboBox2->currentText())));
}

void TForm1::Button1Click(TObject*) {
  close();
}

void TForm1::FlushReceived() {
  received_->Flush();
}

void TForm1::closeEvent(QCloseEvent* event) {
  Guarded([&] { SerialLine1->ClosePort(); });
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
