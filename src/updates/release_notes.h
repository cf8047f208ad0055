// The release notes of every version, carried in the executable (release_notes.md).
#pragma once

#include <string_view>

namespace vesko::updates {

std::string_view release_notes();

}  // namespace vesko::updates
