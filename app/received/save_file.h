// Writing a file the user named, so that a failure loses nothing: the text goes to a new file
// beside the target, which replaces the target only once it is complete (an existing file
// keeps its contents until then, and its permissions afterwards). A target that is not a
// regular file (a device, a FIFO) is written directly.
//
// Failures throw Exception with a Portuguese text naming the file and the reason.
//
// Thread rules: any thread; the calls block until the file is written.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>

namespace save_file {

// Takes the next part of the file's contents.
using Sink = std::function<void(const char* data, std::size_t size)>;

// Creates or replaces `path` with what `produce` hands to its sink. An exception from
// `produce` leaves the target as it was and is passed on.
void Save(const QString& path, const std::function<void(const Sink&)>& produce);

// The Portuguese reason for a failed file call's errno.
QString ReasonFor(int error);

}  // namespace save_file
