/*
 * Turns received bursts and frames into lines of the text area, and lets the menu choose how they
 * look. Receive spools the raw bytes and, under kSilence, passes them to Show; under the other
 * modes the lines come through ShowFrame. Show builds the text, queues it in the appender and puts
 * the bytes in the store, from which Redrawn can build the whole text again in another view. The
 * setters share one pattern: change the field, redraw if the shown text depends on it, bring the
 * menu into line, store the choices, and emit a signal where others must follow.
 */
#include "received/received_view.h"

#include <platform/vcl.h>

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <algorithm>
#include <string>
#include <vector>

#include "pump/exception_box.h"
#include "received/control_pictures.h"
#include "received/hex_font.h"
#include "received/long_line_cut.h"
#include "received/memo_appender.h"
#include "received/save_file.h"
#include "received/text_size.h"
#include "received/view_settings.h"
#include "texts/frame_mark_text.h"
#include "texts/windows1252.h"
#include "widgets/find_bar.h"

namespace {

using exception_box::Guarded;

QString DefaultChooser(QWidget* parent, const QString& caption, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, caption, suggested);
}

void DefaultNotice(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QString::fromStdString(Application->Title), text);
}

views::Arrival Now() {
  return views::Arrival{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

}  // namespace

ReceivedView::ReceivedView(QPlainTextEdit* memo, QWidget* window)
    : QObject(window),
      memo_(memo),
      window_(window),
      appender_(new MemoAppender(memo, this)),
      chooser_(DefaultChooser),
      notice_(DefaultNotice),
      clock_(Now) {
  // The fields are filled straight from the stored choices, not through the setters, so that
  // start-up neither redraws, stores again nor emits signals.
  const view_settings::Choices remembered = view_settings::Load();
  view_ = remembered.view;
  stamped_ = remembered.stamped;
  encoding_ = remembered.encoding;
  frame_ = remembered.frame;
  lineEnd_ = remembered.lineEnd;
  // Taken before ApplyLayout puts its own font and wrapping on the text area; later layouts start
  // from these two, so sizes do not build on one another.
  windowFont_ = memo_->font();
  windowWrap_ = memo_->lineWrapMode();
  textSize_ = text_size::Bounded(windowFont_, remembered.textSize);
  ApplyLayout();
  // Must come before BuildMenu, which puts the find bar's open action into the menu.
  BuildFindBar();
  BuildMenu();
}

ReceivedView::~ReceivedView() = default;

void ReceivedView::BuildMenu() {
  menu_ = new QMenu(memo_);
  copy_ = menu_->addAction(QStringLiteral("Copiar"), memo_, &QPlainTextEdit::copy);
  // copyAvailable reports only changes of the selection, so the state before the first one is set
  // by hand.
  copy_->setEnabled(false);
  connect(memo_, &QPlainTextEdit::copyAvailable, copy_, &QAction::setEnabled);
  menu_->addAction(QStringLiteral("Selecionar tudo"), memo_, &QPlainTextEdit::selectAll);
  menu_->addAction(findBar_->OpenAction());
  menu_->addSeparator();

  viewGroup_ = new QActionGroup(menu_);
  viewGroup_->setExclusive(true);
  auto addView = [&](const QString& name, views::View view) {
    QAction* action = menu_->addAction(name);
    action->setCheckable(true);
    viewGroup_->addAction(action);
    // Connected to triggered, not toggled: SyncMenu's setChecked calls emit toggled only, so they
    // do not come back here as a choice of the user. The work runs inside Guarded because Qt does
    // not support exceptions that leave a slot. The other choices below are wired the same way.
    connect(action, &QAction::triggered, this, [this, view] { Guarded([&] { SetView(view); }); });
    return action;
  };
  text_ = addView(QStringLiteral("Texto"), views::View::kText);
  controls_ = addView(QStringLiteral("Texto com controles"), views::View::kControls);
  hex_ = addView(QStringLiteral("Hexadecimal"), views::View::kHex);
  QMenu* sizes = menu_->addMenu(QStringLiteral("Tamanho do texto"));
  textSizes_ = sizes;
  // `steps` maps the present size to the wanted one and is called when the action is triggered, so
  // each use starts from the size of that moment. Bounds are left to SetTextSize.
  auto addSize = [&](const QString& name, const QList<QKeySequence>& keys, auto steps) {
    QAction* action = sizes->addAction(name);
    connect(action, &QAction::triggered, this,
            [this, steps] { Guarded([&] { SetTextSize(steps(textSize_)); }); });
    BindToWindow(action, keys);
  };
  // Ctrl+= as well: the same key as Ctrl++ without Shift on many layouts.
  addSize(QStringLiteral("Aumentar"),
          {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
          [](int size) { return size + 1; });
  addSize(QStringLiteral("Diminuir"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
          [](int size) { return size - 1; });
  addSize(QStringLiteral("Tamanho normal"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
          [](int) { return 0; });
  menu_->addSeparator();

  QMenu* encodings = encodings_ = menu_->addMenu(QStringLiteral("Codificação"));
  encodingGroup_ = new QActionGroup(encodings);
  encodingGroup_->setExclusive(true);
  auto addEncoding = [&](const QString& name, views::Encoding encoding) {
    QAction* action = encodings->addAction(name);
    action->setCheckable(true);
    encodingGroup_->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, encoding] { Guarded([&] { SetEncoding(encoding); }); });
    return action;
  };
  windows1252_ = addEncoding(QStringLiteral("Windows-1252"), views::Encoding::kWindows1252);
  utf8_ = addEncoding(QStringLiteral("UTF-8"), views::Encoding::kUtf8);

  QMenu* framings = menu_->addMenu(QStringLiteral("Quadro"));
  frameGroup_ = new QActionGroup(framings);
  frameGroup_->setExclusive(true);
  auto addFraming = [&](const QString& name, frames::Mode mode) {
    QAction* action = framings->addAction(name);
    action->setCheckable(true);
    // SyncMenu finds the action to check by comparing this number with the current mode, so an
    // action added without it would be matched wrongly.
    action->setData(static_cast<int>(mode));
    frameGroup_->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, mode] { Guarded([&] { SetFraming(mode); }); });
  };
  addFraming(QString::fromUtf8("Silêncio"), frames::Mode::kSilence);
  addFraming(QStringLiteral("Linha"), frames::Mode::kLine);
  addFraming(QString::fromUtf8("STX…ETX"), frames::Mode::kStx);
  addFraming(QStringLiteral("Modbus RTU"), frames::Mode::kModbus);
  addFraming(QStringLiteral("NMEA 0183"), frames::Mode::kNmea);
  framings->addSeparator();
  lineEnds_ = framings->addMenu(QStringLiteral("Fim de linha"));
  lineEndGroup_ = new QActionGroup(lineEnds_);
  lineEndGroup_->setExclusive(true);
  auto addLineEnd = [&](const QString& name, frames::LineEnd lineEnd) {
    QAction* action = lineEnds_->addAction(name);
    action->setCheckable(true);
    action->setData(static_cast<int>(lineEnd));
    lineEndGroup_->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, lineEnd] { Guarded([&] { SetLineEnd(lineEnd); }); });
  };
  addLineEnd(QStringLiteral("LF"), frames::LineEnd::kLf);
  addLineEnd(QStringLiteral("CR"), frames::LineEnd::kCr);
  addLineEnd(QStringLiteral("CR LF"), frames::LineEnd::kCrLf);
  addLineEnd(QStringLiteral("qualquer"), frames::LineEnd::kAny);

  stamp_ = menu_->addAction(QStringLiteral("Carimbo de hora"));
  stamp_->setCheckable(true);
  connect(stamp_, &QAction::triggered, this,
          [this](bool checked) { Guarded([&] { SetStamped(checked); }); });
  menu_->addSeparator();

  saveShown_ =
      menu_->addAction(QStringLiteral("Salvar…"), this, [this] { Guarded([&] { SaveShown(); }); });
  saveRaw_ = menu_->addAction(QStringLiteral("Salvar bytes brutos…"), this,
                              [this] { Guarded([&] { SaveRaw(); }); });
  menu_->addSeparator();
  clear_ = menu_->addAction(QStringLiteral("Limpar"), this, [this] { Guarded([&] { Clear(); }); });
  // Touches nearly every action made above, so it has to wait until they all exist.
  SyncMenu();

  // Puts this menu in place of the one the text area would otherwise show by itself.
  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(memo_, &QWidget::customContextMenuRequested, this, &ReceivedView::ShowMenu);
}

// The values are given by position, so their order must follow the members of MenuActions. The
// actions stay owned by their menus and the find bar.
ReceivedView::MenuActions ReceivedView::Actions() const {
  return {viewGroup_->actions(),
          encodings_->menuAction(),
          stamp_,
          frameGroup_->actions(),
          lineEnds_->menuAction(),
          saveShown_,
          saveRaw_,
          clear_,
          findBar_->OpenAction(),
          textSizes_->menuAction()};
}

// Under the text area, in the layout that holds it.
void ReceivedView::BuildFindBar() {
  QWidget* holder = memo_->parentWidget();
  findBar_ = new FindBar(memo_, holder);
  // Without a box layout the bar is still a child of the holder, but nothing here places it.
  if (auto* column = qobject_cast<QBoxLayout*>(holder->layout()))
    column->insertWidget(column->indexOf(memo_) + 1, findBar_);
  for (QAction* action :
       {findBar_->OpenAction(), findBar_->NextAction(), findBar_->PreviousAction()})
    BindToWindow(action, action->shortcuts());
}

// Adding the action to the window lets its keys work while the context menu is closed; the window
// context extends them to whichever child has the focus.
void ReceivedView::BindToWindow(QAction* action, const QList<QKeySequence>& keys) {
  action->setShortcuts(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  window_->addAction(action);
}

void ReceivedView::ShowMenu(const QPoint& at) {
  // A scroll area reports the position in its viewport's coordinates.
  menu_->popup(memo_->viewport()->mapToGlobal(at));
}

// Sets the checks from the fields, which are the truth here. The setters call it even when nothing
// changed, so the checks agree with the fields after any click.
void ReceivedView::SyncMenu() {
  text_->setChecked(view_ == views::View::kText);
  controls_->setChecked(view_ == views::View::kControls);
  hex_->setChecked(view_ == views::View::kHex);
  windows1252_->setChecked(encoding_ == views::Encoding::kWindows1252);
  utf8_->setChecked(encoding_ == views::Encoding::kUtf8);
  stamp_->setChecked(stamped_);
  for (QAction* action : frameGroup_->actions())
    action->setChecked(action->data().toInt() == static_cast<int>(frame_));
  for (QAction* action : lineEndGroup_->actions())
    action->setChecked(action->data().toInt() == static_cast<int>(lineEnd_));
  lineEnds_->menuAction()->setEnabled(frame_ ==
                                      frames::Mode::kLine);  // the other modes fix their own
}

// Builds the text of one burst for both a new line and a redraw, so the two look alike. `previous`
// is the arrival before this one, null when there was none, and is used only with the stamp on.
std::string ReceivedView::BurstTextOf(const std::uint8_t* bytes, std::size_t count,
                                      const views::Arrival& arrival, const views::Arrival* previous,
                                      frames::Verdict verdict, bool framed) const {
  const views::TextStyle style = WindowTextStyle(encoding_, ControlsShown());
  // A burst's closing LF or CR LF ends its own line, and so does a frame's closing CR, which
  // the framer took for a line end: no empty line after it (the other views show it by name).
  if (view_ == views::View::kText && count > 0) {
    // At most one line end goes: "OK\r\n" shrinks from 4 bytes to 2, "A\n\n" keeps its first LF,
    // and a lone "\n" becomes an empty line. "OK\r" loses its CR only as a frame; in a plain burst
    // the CR is shown.
    if (bytes[count - 1] == '\n') {
      --count;
      if (count > 0 && bytes[count - 1] == '\r') --count;
    } else if (framed && bytes[count - 1] == '\r') {
      --count;
    }
  }
  std::string text = stamped_
                         ? views::StampedBurstText(view_, style, bytes, count, arrival, previous)
                         : views::BurstText(view_, style, bytes, count);
  text += frame_mark_text::MarkOf(verdict);
  return text;
}

// Asks control_pictures only when the text area's font differs from the one last asked about,
// since this runs for each burst of a redraw. It reads the font now set, so a change of font must
// come before the redraw that relies on it.
views::Controls ReceivedView::ControlsShown() const {
  const QFont& font = memo_->font();
  if (!controlsFont_ || !(*controlsFont_ == font)) {
    controlsFont_ = font;
    controlsShown_ = control_pictures::For(font);
  }
  return controlsShown_;
}

QString ReceivedView::TextOf(const std::uint8_t* bytes, std::size_t count,
                             const views::Arrival& arrival, const views::Arrival* previous,
                             frames::Verdict verdict, bool framed) const {
  const std::string text = BurstTextOf(bytes, count, arrival, previous, verdict, framed);
  // Converted by length, so a zero byte in the text would not end it early.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ReceivedView::Receive(const std::uint8_t* bytes, std::size_t count) {
  const views::Arrival arrival = clock_();
  // Kept under every framing: ShowFrame counts back from it to date the frames made from this and
  // earlier deliveries.
  latest_ = arrival;
  spool_.Append(bytes, count);  // as received, whatever the framing makes of it
  // Each delivery its own line, an empty one too, with no framer to pass through.
  if (frame_ == frames::Mode::kSilence) Show(bytes, count, arrival, frames::Verdict::kNone, false);
}

void ReceivedView::Show(const std::uint8_t* bytes, std::size_t count, const views::Arrival& arrival,
                        frames::Verdict verdict, bool framed) {
  // The text is made before the burst is stored, while ArrivalBefore(Size()) is still the arrival
  // of the burst before it. After Add it would be this burst's own, and each gap would come out as
  // zero.
  appender_->AppendLine(
      TextOf(bytes, count, arrival, store_.ArrivalBefore(store_.Size()), verdict, framed));
  store_.Add(bytes, count, arrival, verdict, framed);
}

// Dates a frame by moving both clocks back equally: with the newest delivery at 10:00:05.000 and
// beforeNewest of 200 ms, the frame is stamped 10:00:04.800. The casts are needed because a clock
// may count in coarser units than nanoseconds.
void ReceivedView::ShowFrame(const std::uint8_t* bytes, std::size_t count, frames::Verdict verdict,
                             std::chrono::nanoseconds beforeNewest) {
  // The delivery's wall time as far before the newest one's as on the steady clock.
  const views::Arrival arrival{
      latest_.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(beforeNewest),
      latest_.steady -
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(beforeNewest)};
  Show(bytes, count, arrival, verdict, true);
}

// The text goes to the store, so a redraw keeps it, but not to the spool, so raw saves hold
// received bytes only. latest_ stays as it was, because this is no delivery and later frames must
// not be dated from it.
void ReceivedView::ShowLineError(const std::string& text) {
  Show(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), clock_(),
       frames::Verdict::kNone, false);
}

void ReceivedView::EndOfLine() {
  appender_->Release();
}

void ReceivedView::Flush() {
  appender_->Flush();
}

QString ReceivedView::Redrawn() const {
  // Newest first, until the text area's bounds of lines and characters are reached: older
  // lines would only be pushed out again.
  std::vector<QString> parts;
  qsizetype lines = 0;
  qsizetype characters = 0;
  // The bounds are tested before a burst is added, so the last one taken may go past them. Surplus
  // lines are cut further down; surplus characters are left in.
  for (std::size_t i = store_.Size();
       i-- > 0 && lines < MemoAppender::kMaxLines && characters < MemoAppender::kMaxCharacters;) {
    const ReceivedStore::Burst burst = store_.At(i);
    const std::string text = BurstTextOf(burst.bytes, burst.count, burst.arrival,
                                         store_.ArrivalBefore(i), burst.verdict, burst.framed);
    parts.push_back(
        long_line_cut::Cut(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                           MemoAppender::kMaxLineCharacters));
    // One more than the line breaks inside, because the part gets its own '\n' when joined: "a\nb"
    // counts as 2 lines and 4 characters.
    lines += parts.back().count(u'\n') + 1;
    characters += parts.back().size() + 1;
  }
  QString all;
  all.reserve(characters);
  // The parts were gathered newest first, so walking them backwards puts the oldest on top.
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    // Start of what is kept of this part. With a bound of 1000, 998 lines gathered and an oldest
    // burst of 5, the total is 1003 and its first 3 lines are skipped. The total was under the
    // bound before that burst came in, so it has enough line breaks for indexOf to find one each
    // time.
    qsizetype from = 0;
    // The oldest burst shown may begin with lines beyond the bound.
    for (; part == parts.rbegin() && lines > MemoAppender::kMaxLines; --lines)
      from = part->indexOf(u'\n', from) + 1;
    all += QStringView(*part).mid(from);
    all += u'\n';
  }
  return all;
}

void ReceivedView::Redraw() {
  appender_->Replace(Redrawn());
}

void ReceivedView::Remember() const {
  // Filled by position, so the order must match the members of view_settings::Choices.
  view_settings::Store({view_, stamped_, encoding_, frame_, lineEnd_, textSize_});
}

// Hex rows only line up in a font whose glyphs are of one width, unwrapped, the horizontal
// scroll bar showing the rest; the text views keep the window's font, at the text size, and
// the text area's own wrapping.
void ReceivedView::ApplyLayout() {
  // Both text views share this branch. It also undoes what the hex view set, the font as well as
  // the wrapping.
  if (view_ != views::View::kHex) {
    // Nothing of its own but the size: the window's font otherwise.
    memo_->setFont(textSize_ == 0 ? QFont() : text_size::SizeOnly(windowFont_, textSize_));
    memo_->setLineWrapMode(windowWrap_);
    return;
  }
  // Measured once a size: the window's font does not change while it is open.
  if (!hexFont_) hexFont_ = hex_font::For(text_size::SizeOnly(windowFont_, textSize_));
  memo_->setFont(*hexFont_);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
}

void ReceivedView::SetTextSize(int steps) {
  // Bounded before the comparison, so a further step at the limit counts as no change and leaves
  // the layout alone.
  steps = text_size::Bounded(windowFont_, steps);
  if (steps != textSize_) {
    textSize_ = steps;
    // Dropped in the text views too, or the next change to hex would bring back the old size.
    hexFont_.reset();
    ApplyLayout();  // the text area keeps its place, at the end too
  }
  Remember();
}

void ReceivedView::SetView(views::View view) {
  if (view != view_) {
    view_ = view;
    // Before Redraw, because the text view's control bytes depend on the font the text area has by
    // then.
    ApplyLayout();
    Redraw();
  }
  SyncMenu();
  Remember();
}

// The stamp is not part of the stored bytes, so a redraw can add it to old lines or take it away,
// from the arrival kept with each burst.
void ReceivedView::SetStamped(bool stamped) {
  if (stamped != stamped_) {
    stamped_ = stamped;
    Redraw();
  }
  SyncMenu();
  Remember();
}

void ReceivedView::SetEncoding(views::Encoding encoding) {
  // Noted before the field is overwritten, since the signal at the end still needs it.
  const bool changed = encoding != encoding_;
  if (changed) {
    encoding_ = encoding;
    // Nothing is lost by skipping this: SetView redraws on leaving hex and reads the new encoding
    // then.
    if (view_ != views::View::kHex) Redraw();  // the hex rows read no encoding
  }
  SyncMenu();
  Remember();
  // Emitted last, so a listener that asks this object finds the new encoding, with menu and stored
  // choices already in step. The framing signals below follow the same order.
  if (changed) emit EncodingChanged(encoding);
}

// Does not redraw: the store holds bursts as they were already divided, and this choice affects
// later bytes only. SyncMenu also enables or disables the line end submenu, which belongs to
// kLine.
void ReceivedView::SetFraming(frames::Mode mode) {
  const bool changed = mode != frame_;
  frame_ = mode;
  SyncMenu();
  Remember();
  if (changed) emit FramingChanged(frame_, lineEnd_);
}

void ReceivedView::SetLineEnd(frames::LineEnd lineEnd) {
  const bool changed = lineEnd != lineEnd_;
  lineEnd_ = lineEnd;
  SyncMenu();
  Remember();
  // Emitted in any mode, and with both values, so the listener gets the full framing whichever of
  // the two changed.
  if (changed) emit FramingChanged(frame_, lineEnd_);
}

// latest_ is left alone, so a frame that ends in an earlier delivery can still be dated after
// this. The store likewise keeps its last arrival for the next line's gap.
void ReceivedView::Clear() {
  store_.Clear();
  spool_.Clear();
  appender_->Replace(QString());
}

void ReceivedView::SaveShown() {
  const QString path = chooser_(window_, QStringLiteral("Salvar o texto recebido"),
                                QDir::home().filePath(QStringLiteral("recebido.txt")));
  if (path.isEmpty()) return;
  // After the dialog, because bursts may arrive while it is open; without this, lines still queued
  // would be absent from the file.
  Flush();
  QByteArray text;
  for (const QString& line : MemoAppender::Lines(memo_)) {
    text += line.toUtf8();
    // Every line gets its '\n', the last one too.
    text += '\n';
  }
  // The text was gathered in full above, so writing the file does not depend on the text area any
  // more.
  save_file::Save(path, [&](const save_file::Sink& out) {
    out(text.constData(), static_cast<std::size_t>(text.size()));
  });
}

void ReceivedView::SaveRaw() {
  const QString path = chooser_(window_, QStringLiteral("Salvar os bytes recebidos"),
                                QDir::home().filePath(QStringLiteral("recebido.bin")));
  if (path.isEmpty()) return;
  // Needs no Flush as SaveShown does, since Receive spools bytes at once. If CopyTo throws because
  // the spool has failed, the exception ends this method before the notice below.
  save_file::Save(path, [&](const save_file::Sink& out) { spool_.CopyTo(out); });
  // With 300 bytes received and 100 let go, the notice tells of the last 200 saved and the 100
  // before them. It comes after Save has returned, so it speaks of a file already written.
  if (spool_.Dropped() > 0) {
    notice_(window_, QStringLiteral("Foram salvos os últimos %1 bytes recebidos; os %2 bytes "
                                    "anteriores a eles já não estavam guardados.")
                         .arg(spool_.Held())
                         .arg(spool_.Dropped()));
  }
}
