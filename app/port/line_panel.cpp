/*
 * Builds a two-row strip of line settings, toggles and lamps, and converts between the boxes'
 * positions and a LineChoice. Requests go out as signals raised by the user's own actions; what
 * the line answers comes back through setChoice, showDtr, showRts and showLamps, which raise none
 * of those signals, so showing a state can't start another request. The item order in each box is
 * the value itself, since choice and setChoice work on indexes alone. The lamp widgets hold their
 * own state as a property, written by showLamps and read back by lampState.
 */
#include "port/line_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Runs in step with kLampNames: entry i of both belongs to lamps_[i], so a change of order must be
// made in both. The DCD lamp reads the bit named MS_RLSD_ON.
constexpr DWORD kLampBits[4] = {MS_CTS_ON, MS_DSR_ON, MS_RLSD_ON, MS_RING_ON};
const char* const kLampNames[4] = {"CTS", "DSR", "DCD", "RI"};

QComboBox* Box(QWidget* parent, const QString& name, std::initializer_list<const char*> items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  for (const char* item : items) box->addItem(QString::fromUtf8(item));
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return box;
}

QLabel* Caption(QWidget* parent, const char* text, QWidget* buddy) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

LinePanel::LinePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LinePanel1"));
  // The first item must stay "5", as the index is turned into bits by adding 5.
  dataBits_ = Box(this, QStringLiteral("cbDataBits"), {"5", "6", "7", "8"});
  parity_ = Box(this, QStringLiteral("cbParity"), {"nenhuma", "ímpar", "par", "marca", "espaço"});
  stopBits_ = Box(this, QStringLiteral("cbStopBits"), {"1", "1,5", "2"});
  flow_ = Box(this, QStringLiteral("cbFlow"), {"nenhum", "RTS/CTS", "XON/XOFF"});
  dtr_ = new QCheckBox(QStringLiteral("DTR"), this);
  dtr_->setObjectName(QStringLiteral("chkDtr"));
  rts_ = new QCheckBox(QStringLiteral("RTS"), this);
  rts_->setObjectName(QStringLiteral("chkRts"));
  break_ = new QPushButton(QStringLiteral("Break"), this);
  break_->setObjectName(QStringLiteral("btnBreak"));
  break_->setToolTip(QString::fromUtf8("Envia um break de 250 ms"));

  // Two rows, so the panel fits the stored layout's width: the settings, then the lines.
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  rows->addLayout(row);
  row->addWidget(Caption(this, "Dados", dataBits_));
  row->addWidget(dataBits_);
  row->addWidget(Caption(this, "Paridade", parity_));
  row->addWidget(parity_);
  row->addWidget(Caption(this, "Parada", stopBits_));
  row->addWidget(stopBits_);
  row->addWidget(Caption(this, "Fluxo", flow_));
  row->addWidget(flow_);
  row->addStretch(1);
  // The first row already belongs to the outer layout, so the pointer can be used again for the
  // second.
  row = new QHBoxLayout;
  row->setSpacing(4);
  rows->addLayout(row);
  row->addWidget(dtr_);
  row->addWidget(rts_);
  row->addWidget(break_);
  row->addSpacing(8);
  for (int i = 0; i < 4; ++i) {
    auto* lamp = new QLabel(QString::fromUtf8(kLampNames[i]), this);
    lamp->setObjectName(QStringLiteral("lamp") + QString::fromUtf8(kLampNames[i]));
    lamp->setAlignment(Qt::AlignCenter);
    lamp->setFrameShape(QFrame::Panel);
    lamp->setFrameShadow(QFrame::Sunken);
    lamp->setAutoFillBackground(true);
    // One width for every lamp and state, so a "?" moves nothing beside it.
    lamp->setMinimumWidth(lamp->fontMetrics().horizontalAdvance(QStringLiteral("DCD?")) + 8);
    lamps_[i] = lamp;
    row->addWidget(lamp);
  }
  row->addStretch(1);

  // The starting state is set before the signals are connected, so building the panel asks for
  // nothing.
  setChoice(LineChoice{});
  showDtr(true);
  showRts(true);
  showLamps(LampsState::kNotAvailable);

  for (QComboBox* box : {dataBits_, parity_, stopBits_, flow_})
    connect(box, &QComboBox::activated, this, [this] { emit choiceChanged(); });
  // The box has already flipped when the request goes out; showDtr can set it back without a
  // second request.
  connect(dtr_, &QCheckBox::clicked, this, [this](bool on) { emit dtrRequested(on); });
  connect(rts_, &QCheckBox::clicked, this, [this](bool on) { emit rtsRequested(on); });
  connect(break_, &QPushButton::clicked, this, [this] { emit breakRequested(); });
}

// Reads the boxes as they stand: index 2 in the data bits box gives 5 + 2 = 7, and index 0 in the
// flow box gives fcNone.
LineChoice LinePanel::choice() const {
  LineChoice c;
  c.dataBits = static_cast<std::uint8_t>(5 + dataBits_->currentIndex());
  c.parity = static_cast<TParity>(parity_->currentIndex());
  c.stopBits = static_cast<TStopBits>(stopBits_->currentIndex());
  c.flow = static_cast<TFlowControl>(fcNone + flow_->currentIndex());
  return c;
}

void LinePanel::setChoice(const LineChoice& c) {
  const QSignalBlocker b1(dataBits_), b2(parity_), b3(stopBits_), b4(flow_);
  // A size outside 5 to 8 has no item, so the box keeps what it showed; 8 selects index 3.
  if (c.dataBits >= 5 && c.dataBits <= 8) dataBits_->setCurrentIndex(c.dataBits - 5);
  parity_->setCurrentIndex(static_cast<int>(c.parity));
  stopBits_->setCurrentIndex(static_cast<int>(c.stopBits));
  // The device's own flow is no choice of the window's: it shows as none.
  flow_->setCurrentIndex(c.flow == fcDeviceDefault ? 0 : static_cast<int>(c.flow) - fcNone);
}

// Only a click asks for a line; a toggle set here still says so to its menu action.
void LinePanel::showDtr(bool on) {
  dtr_->setChecked(on);
}

void LinePanel::showRts(bool on) {
  rts_->setChecked(on);
}

void LinePanel::showLamps(LampsState state, DWORD status) {
  for (int i = 0; i < 4; ++i) {
    QLabel* lamp = lamps_[i];
    QString tip = QString::fromUtf8(kLampNames[i]);
    // Unknown reads differently from off, not only in its tooltip.
    lamp->setText(state == LampsState::kUnknown ? tip + u'?' : tip);
    // Starts afresh from the panel's palette, so a lamp that was lit loses its green when it goes
    // dark or unknown.
    QPalette p = palette();
    switch (state) {
      case LampsState::kNotAvailable:
        lamp->setEnabled(false);
        lamp->setProperty("lamp", QStringLiteral("n/a"));
        tip += QString::fromUtf8(": não disponível neste dispositivo");
        break;
      case LampsState::kUnknown:
        lamp->setEnabled(true);
        lamp->setProperty("lamp", QStringLiteral("unknown"));
        tip += QString::fromUtf8(": desconhecido (aguardando o servidor)");
        break;
      case LampsState::kKnown: {
        // With MS_CTS_ON | MS_RING_ON, CTS and RI light while DSR and DCD go dark. The status is
        // read in this state only.
        const bool on = (status & kLampBits[i]) != 0;
        lamp->setEnabled(true);
        lamp->setProperty("lamp", on ? QStringLiteral("on") : QStringLiteral("off"));
        if (on) p.setColor(QPalette::Window, QColor(0x40, 0xc0, 0x40));
        tip += on ? QStringLiteral(": ligado") : QStringLiteral(": desligado");
        break;
      }
    }
    lamp->setPalette(p);
    lamp->setToolTip(tip);
  }
}

QString LinePanel::lampState(int index) const {
  // An index outside 0 to 3 throws std::out_of_range; a negative one becomes a huge unsigned value
  // and throws too.
  return lamps_.at(static_cast<std::size_t>(index))->property("lamp").toString();
}

// Only the break button follows the port; the boxes and toggles stay as they are, open or closed.
void LinePanel::setControlsEnabled(bool open) {
  break_->setEnabled(open);
}
