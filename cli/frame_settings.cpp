/*
 * Copies four option values into the session's framing settings, and asks the session which read
 * interval those same settings give.
 */
#include "frame_settings.h"

namespace cli {

session::Framing FramingFor(const Options& options) {
  session::Framing framing;
  framing.mode = options.frame;
  framing.lineEnd = options.lineEnd;
  framing.blockCheck = options.blockCheck;
  framing.readIntervalMs = options.gapMs;
  return framing;
}

std::uint32_t ReadIntervalFor(const Options& options) {
  return session::ReadIntervalFor(FramingFor(options));
}

}  // namespace cli
