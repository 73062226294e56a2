// The box's text for a port that did not open: the component's text as it always showed
// (first line, with the full-stop rule), then a line naming the port and why.
//
// Thread rules: any thread.
#pragma once

#include <comm/SerialLine.h>
#include <session/open_failure.h>

#include <QString>

namespace open_error_text {

// "Erro ao abril a porta.\nCOM9: Arquivo ou diretório inexistente." The second line is left
// out when neither the error's code nor its text tells why. An empty name shows as
// "(nome vazio)", a very long one cut in the middle.
QString For(const ECommsError& error, const QString& port);
// The same for the line session's facts of a failed opening. Refused for permission, the
// second line says what the file and the user are: "É um diretório, não uma porta serial" for
// a directory; for a device its owner, group and mode, and the group to join only where the
// group may read and write it and the user is not root.
QString For(const session::OpenFailure& failure, const QString& port);

}  // namespace open_error_text
