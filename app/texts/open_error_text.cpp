#include "texts/open_error_text.h"

#include <platform/vcl.h>

#include "texts/error_reason.h"

namespace open_error_text {
namespace {

// Failures the component reports without a system code, by their fixed texts.
QString ReasonOfText(const std::string& message) {
  if (message == "File handle is not a comm handle. ")
    return QString::fromUtf8("Não é uma porta serial (um arquivo comum ou outro dispositivo)");
  if (message.rfind("Unable to start the Comm threads", 0) == 0) {  // then ": what happened"
    if (message.find("the far end closed the connection") != std::string::npos)
      return QString::fromUtf8("A outra ponta fechou a conexão durante a abertura");
    if (message.find("the line hung up") != std::string::npos)
      return QString::fromUtf8("A linha desligou durante a abertura");
    return QString::fromUtf8("A porta deixou de responder durante a abertura");
  }
  return {};
}

// A name as the box shows it: a typed name of any length still gives a box that fits.
QString Shown(const QString& port) {
  constexpr qsizetype kKept = 60;
  if (port.isEmpty()) return QString::fromUtf8("(nome vazio)");
  if (port.size() <= 2 * kKept + 1) return port;
  return port.left(kKept) + QString::fromUtf8("…") + port.right(kKept);
}

}  // namespace

QString For(const ECommsError& error, const QString& port) {
  QString text = QString::fromStdString(ExceptionMessageForDisplay(error.Message));
  QString reason =
      error.ErrorCode != 0 ? error_reason::For(error.ErrorCode) : ReasonOfText(error.Message);
  if (!reason.isEmpty()) text += u'\n' + Shown(port) + QStringLiteral(": ") + reason + u'.';
  return text;
}

QString For(const session::OpenFailure& failure, const QString& port) {
  if (failure.cause == session::OpenFailure::Cause::kNoCloseEvent)
    return QStringLiteral("Erro ao abril a porta.\n%1: %2.")
        .arg(port, QString::fromUtf8("não foi possível criar o evento de fechamento da porta"));
  return For(ECommsError(failure.message, failure.code), port);
}

}  // namespace open_error_text
