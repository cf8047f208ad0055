// Enumerations travel as lower-case strings. An enumeration becomes readable and writable by
// specialising EnumNames<E> with its strings in the order of its values:
//
//   template <> struct EnumNames<Source> {
//     static constexpr std::array<std::string_view, 2> names{"ai", "mine"};
//   };
//
// Strings are compared exactly; any other string is refused as an unknown variant.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json.h"

namespace vesko {

template <class E>
struct EnumNames;

namespace records_detail {

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names;
};

// "unknown variant `x`, expected `a` or `b`", "... expected one of `a`, `b`, `c`"
std::string unknown_variant_message(std::string_view value, const std::string_view* names,
                                    std::size_t count);

}  // namespace records_detail

template <records_detail::NamedEnum E>
constexpr std::string_view to_string(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

template <records_detail::NamedEnum E>
constexpr std::optional<E> enum_from_string(std::string_view s) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace vesko

namespace vesko::json {

template <class E>
struct Codec<E, std::enable_if_t<records_detail::NamedEnum<E>>> {
  static void read(Reader& r, E& v) {
    std::string scratch;
    std::string_view s = r.read_string_view(scratch);
    if (auto e = enum_from_string<E>(s)) {
      v = *e;
      return;
    }
    const auto& names = EnumNames<E>::names;
    r.fail(records_detail::unknown_variant_message(s, names.data(), names.size()));
  }
  static void write(Writer& w, E v) { w.string(to_string(v)); }
};

}  // namespace vesko::json
