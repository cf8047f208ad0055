// The dispatcher's own commands reaching nothing: notes_stop and login_google_cancel do
// nothing, update_open_notes says it isn't available, came_back_after_update is false. For
// the command tests that build only the part of the program they call.
#pragma once

#include <string>

#include "lib/dispatch.h"

namespace vesko::testing_support {

struct NoInlineTarget final : lib::InlineTarget {
  void queue_notes_stop() override {}
  Status open_release_notes(std::optional<std::string>) override {
    return err(std::string(lib::kNotAvailableText));
  }
  void cancel_google_sign_in() override {}
  bool take_came_back_after_update() override { return false; }
};

inline lib::InlineTarget& no_inline_target() {
  static NoInlineTarget target;
  return target;
}

}  // namespace vesko::testing_support
