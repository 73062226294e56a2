// The names of the files a size limit starts one after another.
#pragma once

#include <string>

namespace recording {

// The name of the index-th file after `name` (index 0 is `name` itself): the number goes
// before the extension, which begins at the first dot of the last name that is not its first
// character: "log.txt" -> "log.1.txt", "cap.jsonl.gz" -> "cap.1.jsonl.gz", "log" -> "log.1",
// ".hidden" -> ".hidden.1", "dir.d/log" -> "dir.d/log.1".
std::string NumberedFileName(const std::string& name, unsigned index);

}  // namespace recording
