/*
 * Turns a message's text and choices into the bytes to send, or into a reason in Portuguese.
 * Compose calls Parse, which reads the text as hexadecimal or as escaped text and adds the line
 * end; Compose then applies the check to that result. A failure at any step ends the work and
 * comes back with no bytes, so callers test ok() before using them.
 */
#include "send/send_line_parser.h"

#include <escapes/escapes.h>
#include <frames/checks.h>

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <string>

#include "texts/windows1252.h"

namespace send_line {
namespace {

Parsed Failure(const QString& reason) {
  return Parsed{QByteArray(), reason};
}

QString Quoted(const QString& text) {
  return QStringLiteral("«%1»").arg(text);
}

int HexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

Parsed ParseHex(const QString& input) {
  Parsed parsed;
  const QStringList tokens =
      input.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const QString& token : tokens) {
    QStringView digits(token);
    // The prefix is optional on each token; "0x" alone leaves no digits and is refused below.
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) digits = digits.mid(2);
    if (digits.isEmpty()) return Failure(QStringLiteral("%1 não tem dígitos.").arg(Quoted(token)));
    for (QChar c : digits)
      if (HexValue(c) < 0)
        return Failure(QStringLiteral("%1 não é um dígito hexadecimal (em %2).")
                           .arg(Quoted(QString(c)), Quoted(token)));
    // A lone digit is a whole byte, so "5" gives 05; longer tokens must have an even count, since
    // "123" could be split in two ways.
    if (digits.size() == 1) {
      parsed.bytes.append(static_cast<char>(HexValue(digits[0])));
      continue;
    }
    if (digits.size() % 2 != 0)
      return Failure(
          QStringLiteral("%1 tem um número ímpar de dígitos hexadecimais.").arg(Quoted(token)));
    // Two digits a byte, in the order written: "1AFF" gives 1*16+10 = 26, then 15*16+15 = 255.
    for (qsizetype i = 0; i < digits.size(); i += 2)
      parsed.bytes.append(static_cast<char>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
  }
  return parsed;
}

// The character after the first escape Unescape does not know: every escape before it was
// good, so they are only stepped over here.
QString UnknownEscape(const QString& input) {
  const QString simple = QStringLiteral("abefnrtv\\'\"?");
  for (qsizetype i = 0; i + 1 < input.size(); ++i) {
    if (input[i] != u'\\') continue;
    const QChar c = input[++i];
    if (simple.contains(c)) continue;
    if (c == u'x') {
      i += 2;
    } else if (c >= u'0' && c <= u'7') {
      // Steps over up to two more octal digits, three in all: in "\1234" the escape is "\123" and
      // the "4" is plain text.
      for (int k = 1; k < 3 && i + 1 < input.size() && input[i + 1] >= u'0' && input[i + 1] <= u'7';
           ++k)
        ++i;
    } else {
      // A character outside the basic plane takes two UTF-16 units; both are returned, or the
      // message would show half of it.
      const bool pair = c.isHighSurrogate() && i + 1 < input.size();
      return input.mid(i, pair ? 2 : 1);
    }
  }
  return QString();
}

// The escapes' English reasons, in the user's language.
QString EscapeReason(const QString& input, const std::string& reason) {
  // The reasons are matched by how they begin, so these prefixes must follow the wording Unescape
  // uses; one that matches none gets the general message at the end.
  if (reason.rfind("the text ends in a lone backslash", 0) == 0)
    return QStringLiteral(
        "O texto termina numa barra invertida sozinha (para enviar a barra, "
        "use \\\\).");
  if (reason.rfind("\\x needs", 0) == 0)
    return QStringLiteral("\\x precisa de dois dígitos hexadecimais (como em \\x05).");
  if (reason.rfind("octal escape", 0) == 0) {
    // Cuts the sequence out of the reason, from its backslash to the next space, or to the end if
    // there is none.
    const std::size_t from = reason.find('\\');
    const std::size_t to = reason.find(' ', from);
    return QStringLiteral("A sequência octal %1 passa de \\377.")
        .arg(QString::fromStdString(reason.substr(from, to - from)));
  }
  if (reason.rfind("unknown escape", 0) == 0)
    return QStringLiteral("Sequência de escape desconhecida: \\%1.").arg(UnknownEscape(input));
  return QStringLiteral("Sequência de escape inválida.");
}

Parsed ParseText(const QString& input, views::Encoding encoding) {
  QByteArray encoded;
  char32_t unencodable = 0;
  // Encoding comes before unescaping, so that bytes given by escapes are not encoded again: in
  // UTF-8, "é\xE9" becomes C3 A9 E9.
  if (!EncodeText(input, encoding, &encoded, &unencodable))
    return Failure(QStringLiteral("O caractere %1 não existe em Windows-1252 (escolha UTF-8 no "
                                  "menu do texto ou use \\xHH).")
                       .arg(Quoted(QString::fromUcs4(&unencodable, 1))));
  std::string bytes;
  std::string reason;
  if (!escapes::Unescape(encoded.toStdString(), &bytes, &reason))
    return Failure(EscapeReason(input, reason));
  // The length is passed explicitly because "\x00" may put a zero byte in the middle.
  return Parsed{QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), QString()};
}

const char* LineEndBytes(LineEnd end) {
  switch (end) {
    case LineEnd::kNone:
      return "";
    case LineEnd::kCr:
      return "\r";
    case LineEnd::kLf:
      return "\n";
    case LineEnd::kCrLf:
      return "\r\n";
  }
  return "";
}

std::optional<frames::AppendedCheck> AppendedCheckOf(Check check) {
  switch (check) {
    case Check::kNone:
      return std::nullopt;
    case Check::kModbus:
      return frames::AppendedCheck::kModbus;
    case Check::kBcc:
      return frames::AppendedCheck::kBcc;
    case Check::kNmea:
      return frames::AppendedCheck::kNmea;
  }
  return std::nullopt;
}

}  // namespace

Parsed Parse(const QString& input, Mode mode, LineEnd end, views::Encoding encoding) {
  Parsed parsed = mode == Mode::kHex ? ParseHex(input) : ParseText(input, encoding);
  if (!parsed.ok()) return parsed;
  parsed.bytes.append(LineEndBytes(end));
  // Tested after the line end is added: an empty line with CR still sends one byte, and only an
  // empty line with no line end is refused.
  if (parsed.bytes.isEmpty()) return Failure(QStringLiteral("Nada a enviar."));
  if (parsed.bytes.size() > kMaxBytes)
    return Failure(QStringLiteral("São %1 bytes; cabem no máximo %2 num envio.")
                       .arg(parsed.bytes.size())
                       .arg(kMaxBytes));
  return parsed;
}

Parsed Compose(const Message& message, views::Encoding encoding) {
  Parsed parsed = Parse(message.text, message.mode, message.end, encoding);
  const std::optional<frames::AppendedCheck> check = AppendedCheckOf(message.check);
  if (!parsed.ok() || !check) return parsed;
  // The check is worked out over the line end too, so it must come after Parse. The result
  // replaces the bytes whole instead of being appended, as an NMEA ending may take the line end's
  // place.
  const std::string checked = frames::WithCheck(
      *check,
      std::string_view(parsed.bytes.constData(), static_cast<std::size_t>(parsed.bytes.size())));
  parsed.bytes = QByteArray(checked.data(), static_cast<qsizetype>(checked.size()));
  return parsed;
}

}  // namespace send_line
