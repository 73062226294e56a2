// Qt keeps the program's runtime files in XDG_RUNTIME_DIR, which a login session provides.
// Started without one (as root, over ssh, under Xvfb) Qt warns on every start and picks a
// folder of its own; the program gives it one first, made safely.
//
// Thread rules: the main thread, before the application object exists (it sets the
// environment).
#pragma once

namespace runtime_folder {

// Where XDG_RUNTIME_DIR is unset or empty, sets it to <temporary folder>/comunicacao-runtime-
// <user id>: a directory of this user's with mode 0700, made so or found so (its mode put
// right). A name taken by anything else (a planted symbolic link, another user's folder, a
// file) is neither followed nor used: a fresh private folder is made beside it. When no folder
// can be made nothing is set, and Qt warns as it would have.
void ProvideIfUnset();

}  // namespace runtime_folder
