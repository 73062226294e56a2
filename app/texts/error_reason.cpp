/*
 * Finds the text for a system error code in three steps: the table of Portuguese reasons, then the
 * text FormatLastError gives, then a sentence with the bare number. The result is a fragment
 * without a final full stop, which the error boxes set inside sentences of their own.
 */
#include "texts/error_reason.h"

#include <comm/Log.h>

#include <array>

namespace error_reason {
namespace {

struct Reason {
  DWORD code;
  const char* text;  // UTF-8
};

// Searched from the top, so the first row with a code wins. Two codes may share a text, as the two
// for a missing file or path do.
constexpr Reason kReasons[] = {
    {ERROR_FILE_NOT_FOUND, "Arquivo ou diretório inexistente"},
    {ERROR_PATH_NOT_FOUND, "Arquivo ou diretório inexistente"},
    // What may help depends on the file and the user: an opening's box words the line
    // session's facts of them (open_error_text.h).
    {ERROR_ACCESS_DENIED, "Permissão negada"},
    {ERROR_SHARING_VIOLATION, "A porta está em uso por outro programa"},
    {ERROR_BUSY, "Dispositivo ou recurso ocupado"},
    {ERROR_INVALID_NAME, "Nome inválido (ligações simbólicas demais)"},
    {ERROR_FILENAME_EXCED_RANGE, "Nome longo demais"},
    {ERROR_INVALID_PARAMETER, "Valor recusado pelo dispositivo"},
    {ERROR_INVALID_FUNCTION, "Não é uma porta serial"},
    {ERROR_TIMEOUT, "O servidor da porta não respondeu a tempo"},
    {ERROR_CONNECTION_REFUSED, "Conexão recusada"},
    {ERROR_NETWORK_UNREACHABLE, "Rede inacessível"},
    {ERROR_HOST_UNREACHABLE, "Máquina inacessível"},
    {ERROR_INVALID_NETNAME, "Nome de máquina desconhecido"},
    {ERROR_TOO_MANY_OPEN_FILES, "Arquivos abertos demais"},
    {ERROR_NOT_ENOUGH_MEMORY, "Memória insuficiente"},
};

}  // namespace

QString For(DWORD code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return QString::fromUtf8(r.text);
  std::array<char, 512> buffer{};
  QString text;
  if (FormatLastError(static_cast<std::int32_t>(code), buffer.data(),
                      static_cast<std::int32_t>(buffer.size())) != nullptr)
    text = QString::fromLocal8Bit(buffer.data()).trimmed();
  // Trimming has to come first, since a line end after the full stop would hide it from this test.
  if (text.endsWith(u'.')) text.chop(1);
  // Reached with an empty text when the system has none for the code: 1234 gives "Erro 1234 do
  // sistema".
  return text.isEmpty() ? QStringLiteral("Erro %1 do sistema").arg(code) : text;
}

}  // namespace error_reason
