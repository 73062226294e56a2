#include "texts/open_error_text.h"

#include <platform/vcl.h>
#include <sys/stat.h>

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

// Why the system refused the port, from what its file and the user are (the line session's
// facts): a directory is no port; of a device, its owner, group and mode, and the way in where
// joining its group is one (a new group counts only from the next login).
QString PermissionReason(const session::PermissionFacts& f, const QString& port) {
  if (!f.examined) return QString::fromUtf8("Permissão negada");
  if (f.isDirectory) return QString::fromUtf8("É um diretório, não uma porta serial");
  const QString path = QString::fromStdString(f.path);
  QString file = S_ISCHR(f.mode) ? QStringLiteral("o dispositivo") : QStringLiteral("o arquivo");
  if (path != port) file += u' ' + path;  // COM2 is /dev/ttyS1
  const QString user = QString::fromStdString(f.user);
  const QString group = QString::fromStdString(f.group);
  // One arg() call each: a name holding "%1" is never replaced again.
  const QString facts = QStringLiteral("%1 é de %2, grupo %3 (%4)")
                            .arg(file, QString::fromStdString(f.owner), group,
                                 QString::fromStdString(session::ModeText(f.mode)));
  if (f.JoiningTheGroupHelps())
    return QString::fromUtf8(
               "Permissão negada para %1: %2; acrescente %1 ao grupo %3 (sudo "
               "usermod -aG %3 %1) e entre de novo na sessão")
        .arg(user, facts, group);
  if (f.userIsRoot)
    return QString::fromUtf8(
               "Permissão negada mesmo para root: %1; algo além do modo o impede "
               "(uma política de segurança, ou um sistema de arquivos montado com "
               "nodev)")
        .arg(facts);
  return QString::fromUtf8(
             "Permissão negada para %1: %2, e o grupo não pode ler e escrever "
             "nele: entrar num grupo não resolve")
      .arg(user, facts);
}

QString WithReason(const std::string& message, const QString& port, const QString& reason) {
  QString text = QString::fromStdString(ExceptionMessageForDisplay(message));
  if (!reason.isEmpty()) text += u'\n' + Shown(port) + QStringLiteral(": ") + reason + u'.';
  return text;
}

}  // namespace

QString For(const ECommsError& error, const QString& port) {
  return WithReason(
      error.Message, port,
      error.ErrorCode != 0 ? error_reason::For(error.ErrorCode) : ReasonOfText(error.Message));
}

QString For(const session::OpenFailure& failure, const QString& port) {
  if (failure.cause == session::OpenFailure::Cause::kNoCloseEvent)
    return QStringLiteral("Erro ao abril a porta.\n%1: %2.")
        .arg(port, QString::fromUtf8("não foi possível criar o evento de fechamento da porta"));
  if (failure.permission)
    return WithReason(failure.message, port, PermissionReason(*failure.permission, port));
  return For(ECommsError(failure.message, failure.code), port);
}

}  // namespace open_error_text
