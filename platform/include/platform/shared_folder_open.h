// Opening a file by name without following a symbolic link anyone may have planted: the rule
// the diagnostic log's files keep, for every layer that writes files into folders others share.
#pragma once

#include <string>

namespace platform {

// open(path, flags, 0666), except that a symbolic link met in a world-writable sticky
// directory (as /tmp is), as a folder on the way or as the last name, is not followed:
// *planted is set and -1 returned. The folders are walked one descriptor at a time, so a link
// planted after a folder was looked at is never followed either. Otherwise -1 with errno as
// open would set it. `flags` are open(2)'s.
int OpenRefusingPlantedLinks(const std::string& path, int flags, bool* planted);

}  // namespace platform
