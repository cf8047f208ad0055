#include "base/stop.h"

namespace vesko {

StopSource::StopSource(const StopToken& parent) {
  if (!parent.stop_possible()) return;
  // The link holds its own handle on this source's state, so a move of this object leaves it
  // pointing at the same state.
  parent_link_ = std::make_unique<StopCallback>(
      parent, [source = source_]() mutable { source.request_stop(); });
}

}  // namespace vesko
