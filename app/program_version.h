// The program's version, as the build gives it (the project's version in CMakeLists.txt): for
// --version and the "Sobre" box. Only program_version.cpp is rebuilt when it changes.
#pragma once

const char* ProgramVersion();
