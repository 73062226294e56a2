// Why a port call failed, in Portuguese, for the second line of the window's error boxes: a
// text of the window's own for the codes a user meets (a missing device, a port without
// permission, a refused connection), the system's own text for the rest.
//
// Thread rules: any thread.
#pragma once

#include <platform/winapi.h>

#include <QString>

namespace error_reason {

// "Arquivo ou diretório inexistente", "Permissão negada", or the system's text for `code`
// (without its line end), never empty.
QString For(DWORD code);

}  // namespace error_reason
