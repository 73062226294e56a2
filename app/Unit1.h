// The terminal window: port and speed selection, the "Linha" panel under them (the line's
// other settings, DTR, RTS, Break and the modem lines' lamps: Unit1Line.cpp), opening and
// closing, sending ENQ, and the received bursts, one line each; under the text area the send line,
// the quick-send buttons (shown when there are some) and the status bar.
//
// The layout (geometry, texts, hints, colours, bevels, tab order, enabled and visible states)
// is Unit1.ui; the .ui binds the controls' events to the on_<control>_<event> slots by name,
// and each slot runs the matching handler through exception_box::Guarded, so an exception
// from a handler shows in the exception box and never reaches Qt.
//
// The port's session is the line session's (session/line_session.h): opening, framing,
// sending in pieces, the hang-up and reopening. The window gives it its commands and shows
// its records in Portuguese (Unit1Session.cpp): a failed opening leaves the port closed; a
// hang-up closes it and shows "Desconectada", and with "Reconectar automaticamente" the same
// device (its by-id name where it has one) is opened again when it comes back. The status bar
// (LineStatusBar) has the port's name, the settings read back from the line, the state and
// the byte counts. The window keeps the line's state as it shows it (port/line_state.h),
// moved by MoveLine alone, which also enables the controls and sets the status bar's state
// to match.
//
// A menu bar holds every choice of the window (Unit1Menu.cpp), the text area's context menu's
// and the buttons' alike, as the same actions. The stored layout is the client area under it:
// the controls above the text area keep their stored places there; the text area, the send
// line, the quick-send buttons and the status bar follow the window's size, and so does the
// port box, which takes the width the window has beyond the stored one. The window opens wide
// enough for the hexadecimal view's stamped rows, and cannot be made smaller than the stored
// layout.
//
// The command line may name a port and its settings (start_options.h): UseStartOptions puts
// them in place of the remembered line before the window shows, and the main block opens it.
//
// Thread rules: user-interface thread only; the component's OnReceiveData arrives there too,
// from the platform's message queue (see qt_message_pump.h).
#pragma once

#include <comm/SerialLine.h>
#include <platform/vcl.h>
#include <session/line_session.h>

#include <QKeySequence>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port/line_state.h"
#include "port/qt_session_host.h"
#include "start_options.h"
#include "ui_Unit1.h"

class LinePanel;
class LineStatusBar;
class QAction;
class QuickSendRow;
class QCloseEvent;
class QMenuBar;
class QResizeEvent;
class ReceivedView;
class SendLine;

class TForm1 : public QWidget, public TComponent, public Ui_TForm1 {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The window's one serial component, and the session that drives it.
  std::unique_ptr<TSerialLine> SerialLine1;
  session::LineSession& Session() { return *session_; }

  // Handlers, bound by the layout. A burst the session received comes to
  // SerialLine1ReceiveData.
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
  LineStatusBar* Status() const { return status_; }
  // Waiting for a port that hung up to come back.
  const session::Reconnector& Reconnect() const { return session_->Reconnecting(); }
  // The send line under the text area.
  SendLine* SendLineWidget() const { return sendLine_; }
  // The quick-send buttons between the send line and the status bar; "Envio rápido…" edits them.
  QuickSendRow* QuickSend() const { return quickSend_; }

  // The size the window opens at: the stored layout's, widened so that a stamped row of the
  // hexadecimal view fits the text area, and tall enough for the send line, the quick-send
  // buttons when there are some, and the status bar.
  QSize DefaultSize() const { return defaultSize_; }
  QSize MinimumClientSize() const;
  // The "Linha" panel's rows and the gap under them, between the stored controls and the text
  // area: the text area starts that much lower than stored, and the window is that much taller.
  int LinePanelHeight() const;

  // The menu bar across the top; the stored layout's client area starts under it.
  QMenuBar* MenuBar() const { return menuBar_; }
  // The "Sobre" box's text, naming the version.
  static QString AboutText();

  // The port and line settings the command line gave, in place of the remembered line; the
  // port is not opened here (btnStart->click() opens it, as the user would).
  void UseStartOptions(const StartOptions& options);
  // The flow control the flow box asks for (the command line's --flow sets the box).
  std::optional<TFlowControl> RequestedFlow() const;
  // The "Linha" panel: data bits, parity, stop bits, flow, DTR, RTS, Break and the lamps.
  LinePanel* Line() const { return linePanel_; }
  // How long "Break" holds the line in the break state.
  static constexpr std::chrono::milliseconds kBreakLength{250};

  // Hang-up requests the session has looked at, genuine or not (for tests).
  unsigned HangupRequestsSeen() const { return session_->HangupRequestsLookedAt(); }

  // Sends through the session, which counts what went and says once a run when the write
  // queue is full.
  bool Send(const void* bytes, std::size_t count);

  // Shortcuts of the main actions (held by their actions in the menu bar, and named in the
  // buttons' tooltips).
  static QKeySequence OpenKey();
  static QKeySequence CloseKey();
  static QKeySequence SendEnqKey();
  static QKeySequence ClearKey();
  static QKeySequence SaveKey();

 protected:
  // Closing the window (Fim, the close button, the system menu) closes an open port first.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  void on_btnStart_clicked();
  void on_btnStop_clicked();
  void on_btnSend_clicked();
  void on_btnSendCR_clicked();
  void on_Button1_clicked();
  void on_ComboBox1_focusLeft();
  void on_ComboBox2_focusLeft();
  void on_chkReconnect_toggled(bool on);

 private:
  void ApplyPlatformLook();
  void PlaceCentredOnScreen();
  void BuildSendLine();
  void WireFraming();
  void SendLineRequested(const QByteArray& bytes);
  void BuildQuickSend();
  void EditQuickSend();
  void OrderQuickSendTabs();
  void BuildKeyboard();
  void BuildMenuBar();
  void FillMenuBar();
  void ShowAbout();
  void LayOut();
  void LayOutPortBox();
  QSize ComputeDefaultSize() const;
  void RestoreLastLine();
  void BuildLinePanel();
  // The panel's choice into the component's properties; while open, applied to the line too.
  void TakeLineChoice();
  void StoreLine();

  // The one way the line's state changes: a move its table does not allow fails a check.
  void MoveLine(LineState to);
  void CheckMove(LineState to) const;
  void Show(const LineView& view);

  // The session's records, as the window shows them (Unit1Session.cpp). A text for a box
  // leaves as ShownError, through the session's call that made the record.
  void Render(const session::Record& record);
  void ShowOpened(const session::Record& record, bool byTheUser);
  void ShowSettingsRefused(const session::Record& record);
  void ShowOpenFailed(const session::Record& record);
  void ShowHungUp(const session::Record& record);
  void ShowReconnecting(const session::Record& record);
  void ShowSendRefused(const session::Record& record);
  void ShowClosed();
  void ShowLineSet(const session::Record& record);
  void ShowControlRefused(const session::Record& record);
  void ShowLampsAtOpening();
  // No line: the lamps not available, the toggles what the next opening asks.
  void ShowLineAtRest();

  ReceivedView* received_ = nullptr;   // child QObject of the window
  LineStatusBar* status_ = nullptr;    // child
  SendLine* sendLine_ = nullptr;       // child
  QuickSendRow* quickSend_ = nullptr;  // child
  QMenuBar* menuBar_ = nullptr;        // child
  int clientTop_ = 0;                  // the menu bar's height
  // The buttons' actions, which hold their keys (widgets/button_action.h).
  QAction* openAction_ = nullptr;
  QAction* closeAction_ = nullptr;
  QAction* sendEnqAction_ = nullptr;
  LinePanel* linePanel_ = nullptr;  // child
  QSize defaultSize_;
  LineState line_ = LineState::kClosed;
  QtSessionHost sessionHost_;
  std::unique_ptr<session::LineSession> session_;
  // When the newest burst came, on the session's clock: a frame is stamped from it.
  session::Time newestBurst_{};
};

// The program's main window, set by the main block.
extern TForm1* Form1;
