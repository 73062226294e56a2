// The terminal window: port and speed selection, opening and closing, sending ENQ, and the
// received bursts, one line each.
//
// The layout (geometry, texts, hints, colours, bevels, tab order, enabled and visible states)
// is Unit1.ui; the .ui binds the controls' events to the on_<control>_<event> slots by name,
// and each slot runs the matching handler through exception_box::Guarded, so an exception
// from a handler shows in the exception box and never reaches Qt. Whether the port is open is
// told only by which controls are enabled.
//
// Thread rules: user-interface thread only; the component's OnReceiveData arrives there too,
// from the platform's message queue (see qt_message_pump.h).
#pragma once

#include <comm/SerialLine.h>
#include <platform/vcl.h>

#include <QWidget>
#include <cstdint>
#include <memory>

#include "ui_Unit1.h"

class QCloseEvent;
class ReceivedView;

class TForm1 : public QWidget, public TComponent, public Ui_TForm1 {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The window's one serial component.
  std::unique_ptr<TSerialLine> SerialLine1;

  // Handlers, bound by the layout.
  void SerialLine1ReceiveData(void* Buffer, std::uint16_t BufferLength);
  void btnStartClick(TObject* Sender);
  void btnStopClick(TObject* Sender);
  void btnSendClick(TObject* Sender);
  void btnSendCRClick(TObject* Sender);
  void ComboBox1Exit(TObject* Sender);
  void FormCreate(TObject* Sender);
  void ComboBox2Exit(TObject* Sender);
  void Button1Click(TObject* Sender);

  // Puts received text still waiting for the next event-loop round into Memo1 now.
  void FlushReceived();
  // What Memo1 shows of the received bursts, and its context menu.
  ReceivedView* Received() const { return received_; }

 protected:
  // Closing the window (Fim, the close button, the system menu) closes an open port first.
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void on_btnStart_clicked();
  void on_btnStop_clicked();
  void on_btnSend_clicked();
  void on_btnSendCR_clicked();
  void on_Button1_clicked();
  void on_ComboBox1_focusLeft();
  void on_ComboBox2_focusLeft();

 private:
  void ApplyPlatformLook();
  void PlaceCentredOnScreen();

  ReceivedView* received_ = nullptr;  // child QObject of the window
};

// The program's main window, set by the main block.
extern TForm1* Form1;
