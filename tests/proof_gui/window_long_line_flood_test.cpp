// The window under a flood with no line end at all, in Silêncio and in Linha: a peer writes
// printable bytes into the pseudo-terminal as fast as it carries them. The text area stays
// within its character bound, the process stays far below the gigabytes such a flood once
// took, and "Fecha Porta" then "Limpar" give the area's memory back. 2 s a mode by default,
// 20 s with COMUNICACAO_PROOF_SCALE=long.
#include <QElapsedTimer>
#include <QTextDocument>
#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "proof_support.h"
#include "received/received_view.h"
#include "support/pty_pair.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

// The sanitizers' shadow memory and quarantine make resident figures meaningless.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif

TEST_F(WindowTest, AFloodWithoutLineEndsStaysWithinTheAreasBoundAndFarBelowAGigabyte) {
  const int seconds = static_cast<int>(proof::Sized(2, 20));
  for (frames::Mode mode : {frames::Mode::kSilence, frames::Mode::kLine}) {
    SCOPED_TRACE(static_cast<int>(mode));
    form->Received()->Clear();
    form->Received()->SetFraming(mode);
    test::PtyPair pty;
    form->ComboBox1->setCurrentText(QString::fromStdString(pty.SlavePath()));
    form->ComboBox1Exit(form.get());
    form->btnStart->click();
    ASSERT_TRUE(form->SerialLine1->IsOpen());
    const long openKb = proof::Holdings::Now().residentKb;

    std::atomic<bool> stop{false};
    std::thread peer([&] {
      std::vector<std::uint8_t> text(4096);
      for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<std::uint8_t>('!' + i % 94);
      while (!stop.load())
        if (!proof::WriteAll(pty.MasterFd(), text.data(), text.size(), stop)) break;
    });
    long peakKb = 0;
    const QTextDocument* document = form->Memo1->document();
    int peakCharacters = 0;
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < seconds * 1000) {
      WaitUntil([] { return false; }, 100);  // the loop runs the window meanwhile
      peakKb = std::max(peakKb, proof::Holdings::Now().residentKb);
      peakCharacters = std::max(peakCharacters, document->characterCount());
    }
    form->btnStop->click();
    stop = true;
    peer.join();
    ASSERT_FALSE(form->SerialLine1->IsOpen());
    form->FlushReceived();
    proof::DrainMessages();
    const long closedKb = proof::Holdings::Now().residentKb;
    const int closedCharacters = document->characterCount();
    EXPECT_LE(peakCharacters, 8000000);
    EXPECT_LE(closedCharacters, 8000000);
    const qint64 spooled = form->Received()->Spool().Held();
    EXPECT_GT(spooled, 0);

    form->Received()->Clear();
    EXPECT_EQ(document->characterCount(), 1);
    const long clearedKb = proof::Holdings::Now().residentKb;
    // What a clear gives back depends on how the allocator's pages are shared out: a figure
    // to read in the report, not a pass mark (the memory benchmark measures it).
    if (kResidentMeaningful) {
      EXPECT_LT(std::max(peakKb, closedKb), 400 * 1024);
    }
    std::ostringstream figures;
    figures << "long-line flood, " << (mode == frames::Mode::kSilence ? "Silêncio" : "Linha")
            << ", " << seconds << " s: spooled " << spooled << " bytes; characters shown at most "
            << peakCharacters << ", " << closedCharacters << " at close; resident " << openKb
            << " KB open, peak " << peakKb << " KB, " << closedKb << " KB closed, " << clearedKb
            << " KB cleared";
    proof::Report(figures.str());
  }
}

}  // namespace
