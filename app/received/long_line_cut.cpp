#include "received/long_line_cut.h"

namespace long_line_cut {

QString Mark(qsizetype leftOut) {
  return QString::fromUtf8("… (+%1 caracteres)").arg(leftOut);
}

QString Cut(const QString& text, qsizetype maxLineCharacters) {
  if (text.size() <= maxLineCharacters) return text;  // the common case: nothing to look for
  QString cut;
  qsizetype from = 0;
  bool anyCut = false;
  while (from <= text.size()) {
    qsizetype end = text.indexOf(u'\n', from);
    if (end < 0) end = text.size();
    const qsizetype length = end - from;
    if (length > maxLineCharacters) {
      qsizetype keep = maxLineCharacters;
      // Never half of a surrogate pair.
      if (text.at(from + keep - 1).isHighSurrogate()) --keep;
      cut += QStringView(text).mid(from, keep);
      cut += Mark(length - keep);
      anyCut = true;
    } else {
      cut += QStringView(text).mid(from, length);
    }
    if (end == text.size()) break;
    cut += u'\n';
    from = end + 1;
  }
  return anyCut ? cut : text;
}

}  // namespace long_line_cut
