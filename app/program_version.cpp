/*
 * Returns the version text the build supplies through COMUNICACAO_VERSION.
 */
#include "program_version.h"

const char* ProgramVersion() {
  return COMUNICACAO_VERSION;
}
