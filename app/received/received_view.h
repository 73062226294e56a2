// What the window does with received bursts: shows each as a line of the text area in the
// chosen view, keeps the bursts (ReceivedStore) so a change of view redraws what is there,
// keeps their bytes on disk (RawSpool) for saving them exactly, and offers it all in the text
// area's context menu, wholly in Portuguese:
//
//   Copiar, Selecionar tudo, Localizar… |
//   Texto, Texto com controles, Hexadecimal (one of the three),
//   Tamanho do texto ▸ Aumentar, Diminuir, Tamanho normal |
//   Codificação ▸ Windows-1252, UTF-8 (one of the two) |
//   Quadro ▸ Silêncio, Linha, STX…ETX, Modbus RTU, NMEA 0183 (one of the five),
//            Fim de linha ▸ LF, CR, CR LF (for Linha) | Carimbo de hora |
//   Salvar…, Salvar bytes brutos… | Limpar
//
// "Localizar…" (Ctrl+F) opens the find bar under the text area (widgets/find_bar.h; F3 and
// Shift+F3 find on). The text size (Ctrl++, Ctrl+-, Ctrl+0 back to the window's) is the text
// area's, the hex view's font following it (text_size.h). These keys, like the menu's
// others, work anywhere in the window.
// The encoding is how the two text views read the bytes (windows1252.h); the hex view's
// character column stays one byte a character. The "Texto" view shows control bytes as their
// pictures where the text area's font has them, by name otherwise (control_pictures.h); a
// burst's closing LF or CR LF ends its line, with no empty line after it. "Quadro" is how received
// bytes become lines: Silêncio shows each burst the component delivers as it is; the others frame
// the bytes as the device does (the line session frames them, the window shows its frames), one
// frame a line, a frame that fails its check or its framing marked after its text in every view
// ("  [verificação inválida]", see frame_mark_text.h); in the text view a frame's closing line
// end is the end of its line, not an empty line after it. A line error the component reports
// is a line of its own, its text as the component words it, never among the bytes. A new
// choice applies to what arrives next; lines shown stay as they are.
// The view, the encoding, the stamp, the framing and the text size are remembered between runs
// (view_settings.h). "Salvar…" writes what
// the text area holds, as shown, in UTF-8 with '\n' line ends; "Salvar bytes brutos…" the bytes
// received since the window opened or the last "Limpar" (the oldest may have been let go in a
// flood: the spool keeps the last 256-512 MiB, and the window says so when it saves). "Limpar"
// empties the text area, the kept bursts and the spool. A failed save shows the exception box
// and loses nothing; a cancelled choice of file does nothing.
//
// Thread rules: user-interface thread only.
#pragma once

#include <frames/framer.h>
#include <views/byte_views.h>

#include <QFont>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "received/raw_spool.h"
#include "received/received_store.h"

class FindBar;
class MemoAppender;
class QAction;
class QActionGroup;
class QMenu;
class QWidget;

class ReceivedView : public QObject {
  Q_OBJECT
 public:
  // Asks the user for the file to save to; an empty name is a cancelled choice.
  using FileChooser =
      std::function<QString(QWidget* parent, const QString& caption, const QString& suggested)>;
  // Tells the user something that is no error (a box with an information icon by default).
  using Notice = std::function<void(QWidget* parent, const QString& text)>;
  // When a burst arrives.
  using Clock = std::function<views::Arrival()>;

  // Serves `memo` (read-only), a child of `window`; reads the remembered choices.
  ReceivedView(QPlainTextEdit* memo, QWidget* window);
  ~ReceivedView() override;

  // One burst as it arrives: stamped by the clock now and spooled; under Silêncio kept and
  // queued as a new line (under the other framings its frames come by ShowFrame).
  void Receive(const std::uint8_t* bytes, std::size_t count);
  // A frame whose last byte came in the delivery `beforeNewest` before the newest one: kept
  // and queued as a new line, stamped with that delivery's arrival.
  void ShowFrame(const std::uint8_t* bytes, std::size_t count, frames::Verdict verdict,
                 std::chrono::nanoseconds beforeNewest);
  // The component's text for a line error, as a line of its own, stamped now.
  void ShowLineError(const std::string& text);
  // The port closed: the text area lets go of memory its flood may have held.
  void EndOfLine();
  // Puts lines still queued for the next event-loop round into the text area now.
  void Flush();

  views::View View() const { return view_; }
  bool Stamped() const { return stamped_; }
  views::Encoding Encoding() const { return encoding_; }
  // Redraw every kept burst in the new way and remember the choice.
  void SetView(views::View view);
  void SetStamped(bool stamped);
  void SetEncoding(views::Encoding encoding);
  frames::Mode Framing() const { return frame_; }
  frames::LineEnd LineEnd() const { return lineEnd_; }
  // Apply to what arrives next (FramingChanged) and are remembered.
  void SetFraming(frames::Mode mode);
  void SetLineEnd(frames::LineEnd lineEnd);
  // Steps from the window's font size, bounded (text_size.h); a new size is remembered.
  int TextSize() const { return textSize_; }
  void SetTextSize(int steps);
  void Clear();
  void SaveShown();
  void SaveRaw();

  // The context menu (shown at the pointer by a right click in the text area).
  QMenu* Menu() const { return menu_; }
  // Its choices, for the window's menu bar: the very actions the context menu holds, so both
  // show the same checks and keys.
  struct MenuActions {
    QList<QAction*> views;  // Texto, Texto com controles, Hexadecimal
    QAction* encodings;     // the Codificação submenu
    QAction* stamp;
    QList<QAction*> framings;
    QAction* lineEnds;  // the Fim de linha submenu
    QAction* saveShown;
    QAction* saveRaw;
    QAction* clear;
    QAction* find;       // Localizar…
    QAction* textSizes;  // the Tamanho do texto submenu
  };
  MenuActions Actions() const;
  FindBar* Finder() const { return findBar_; }

  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  void SetNotice(Notice notice) { notice_ = std::move(notice); }
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  const ReceivedStore& Store() const { return store_; }
  const RawSpool& Spool() const { return spool_; }

 signals:
  // The user chose another encoding (the send line encodes typed text in it too).
  void EncodingChanged(views::Encoding encoding);
  // The user chose another framing or line end (the line session frames by it).
  void FramingChanged(frames::Mode mode, frames::LineEnd lineEnd);

 private:
  std::string BurstTextOf(const std::uint8_t* bytes, std::size_t count,
                          const views::Arrival& arrival, const views::Arrival* previous,
                          frames::Verdict verdict, bool framed) const;
  QString TextOf(const std::uint8_t* bytes, std::size_t count, const views::Arrival& arrival,
                 const views::Arrival* previous, frames::Verdict verdict, bool framed) const;
  void Show(const std::uint8_t* bytes, std::size_t count, const views::Arrival& arrival,
            frames::Verdict verdict, bool framed);
  // How the text view shows control bytes in the text area's font now.
  views::Controls ControlsShown() const;
  // The whole text area for the kept bursts: the newest lines within MemoAppender's bounds.
  QString Redrawn() const;
  void Redraw();
  void ApplyLayout();
  void Remember() const;
  void BuildMenu();
  void BuildFindBar();
  // Keys that work anywhere in the window, as the menu shows them.
  void BindToWindow(QAction* action, const QList<QKeySequence>& keys);
  void ShowMenu(const QPoint& at);
  void SyncMenu();

  QPlainTextEdit* memo_;
  QWidget* window_;
  MemoAppender* appender_;  // child
  ReceivedStore store_;
  RawSpool spool_;
  views::View view_ = views::View::kText;
  QFont windowFont_;              // the font the text area had from the window, for its size
  std::optional<QFont> hexFont_;  // chosen when the hex view is first shown at this size
  int textSize_ = 0;
  mutable std::optional<QFont> controlsFont_;  // the font ControlsShown() last asked
  mutable views::Controls controlsShown_ = views::Controls::kPictures;
  QPlainTextEdit::LineWrapMode windowWrap_ = QPlainTextEdit::WidgetWidth;
  bool stamped_ = false;
  views::Encoding encoding_ = views::Encoding::kWindows1252;
  frames::Mode frame_ = frames::Mode::kSilence;
  frames::LineEnd lineEnd_ = frames::LineEnd::kCrLf;
  views::Arrival latest_{};  // of the newest delivery

  QMenu* menu_ = nullptr;  // child of memo_
  QAction* copy_ = nullptr;
  QActionGroup* viewGroup_ = nullptr;
  QAction* text_ = nullptr;
  QAction* controls_ = nullptr;
  QAction* hex_ = nullptr;
  QActionGroup* encodingGroup_ = nullptr;
  QAction* windows1252_ = nullptr;
  QAction* utf8_ = nullptr;
  QActionGroup* frameGroup_ = nullptr;
  QMenu* lineEnds_ = nullptr;
  QActionGroup* lineEndGroup_ = nullptr;
  QAction* stamp_ = nullptr;
  QMenu* encodings_ = nullptr;
  QMenu* textSizes_ = nullptr;
  QAction* saveShown_ = nullptr;
  QAction* saveRaw_ = nullptr;
  QAction* clear_ = nullptr;
  FindBar* findBar_ = nullptr;  // child of the text area's parent, under it

  FileChooser chooser_;
  Notice notice_;
  Clock clock_;
};
