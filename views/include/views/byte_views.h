// How received bytes are shown as text: the views the window and the console program share.
//
// Every function here is pure and thread-safe. Text is UTF-8; lines are separated by '\n' and
// the last line has no line end: the caller ends each burst's line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace views {

enum class View {
  kText,      // the bytes as characters (Windows-1252); CR LF, lone CR, lone LF end a line
  kControls,  // as kText, but control bytes by name: <STX>, <CR>, <LF>, <NUL>...
  kHex,       // sixteen bytes a row as hex digits, the characters beside them
};
// kControls: a line end still breaks the line after its markers ("a<CR><LF>" newline "b"),
// except as the burst's last bytes, where the markers already show it.
// kHex: "41 42 ... 48  49 ... 50  AB...P", an extra blank after the eighth byte; a short last
// row is padded so its characters line up; bytes without a visible mark of their own
// (controls, the undefined codes, no-break space, soft hyphen) show as '.'.

// How the text views read bytes as characters. The hex view's character column is always one
// byte a character, in Windows-1252, so its columns stay aligned.
enum class Encoding {
  kWindows1252,  // every byte one character of the code page (the default)
  kUtf8,         // UTF-8 sequences; see TextStyle for the bytes that start no valid one
};

// The choices a text view is drawn with beyond the view itself.
//
// kUtf8: a byte that starts no well-formed sequence (a stray continuation byte, a lead byte
// whose sequence is cut short, overlong, a surrogate, above U+10FFFF) shows as its
// Windows-1252 character and reading goes on at the next byte, so nothing is lost and a
// text in the code page still reads as it would in kWindows1252. Each burst is read on its
// own: a sequence split between two bursts shows as its bytes, on the two bursts' lines.
//
// controls (kText only): how the control bytes other than TAB, LF and CR, and DEL, show;
// TAB, LF and CR keep their meaning in every one.
enum class Controls {
  kAsThemselves,  // the characters they are, but the zero byte as kNulMark
  kPictures,      // the symbols U+2400..U+241F, DEL as U+2421
  kNames,         // by name as kControls names them (<NUL>, <STX>, <DEL>), for a display
                  // whose font has no pictures
};
struct TextStyle {
  Encoding encoding = Encoding::kWindows1252;
  Controls controls = Controls::kAsThemselves;
};

// The character a byte of Windows-1252 stands for. The five codes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, as
// Windows itself converts them.
char16_t Windows1252ToUnicode(unsigned char byte);

// A zero byte in the text view: a visible NUL mark, so the bytes after it still show.
inline constexpr char16_t kNulMark = u'\u2400';

// The text one burst shows in `view` (in the default TextStyle: Windows-1252, controls as
// themselves).
std::string BurstText(View view, const std::uint8_t* bytes, std::size_t count);
std::string BurstText(View view, const TextStyle& style, const std::uint8_t* bytes,
                      std::size_t count);

// When a burst arrived: the wall clock for the time shown, the steady clock for gaps.
struct Arrival {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point steady;
};

// "HH:MM:SS.mmm +S.mmm s ": local time of `now` to the millisecond and the gap since
// `previous` (+0.000 s when there is none).
std::string TimestampPrefix(const Arrival& now, const Arrival* previous);

// The digits of whole seconds a stamped hex row leaves room for: gaps shorter than 100,000 s
// (a day and more) give every row one width.
inline constexpr int kHexGapDigits = 5;

// BurstText with TimestampPrefix before its first line; the burst's further lines are indented
// by the prefix's width, so rows stay aligned. In kHex the gap is right-aligned to
// kHexGapDigits digits (blanks before its '+'), so rows line up from one burst to the next
// too; a longer gap widens only its own burst's rows.
std::string StampedBurstText(View view, const std::uint8_t* bytes, std::size_t count,
                             const Arrival& now, const Arrival* previous);
std::string StampedBurstText(View view, const TextStyle& style, const std::uint8_t* bytes,
                             std::size_t count, const Arrival& now, const Arrival* previous);

}  // namespace views
