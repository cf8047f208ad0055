// The log targets the store writes to.
#pragma once

#include <string_view>

#include "base/log.h"

namespace vesko::store {

inline constexpr std::string_view kHistoryTarget = "vesko_lib::history";
inline constexpr std::string_view kEraseTarget = "vesko_lib::erase";

}  // namespace vesko::store
