/*
 * Words the refusal for a string that no enumeration value has: a lone name is listed bare, two
 * are joined by "or", more follow "one of", separated by commas.
 */
#include "records/enums.h"

namespace vesko::records_detail {

std::string unknown_variant_message(std::string_view value, const std::string_view* names,
                                    std::size_t count) {
  std::string m = "unknown variant `";
  m += value;
  m += "`, expected ";
  if (count == 2) {
    m += "`";
    m += names[0];
    m += "` or `";
    m += names[1];
    m += "`";
    return m;
  }
  if (count > 2) m += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) m += ", ";
    m += "`";
    m += names[i];
    m += "`";
  }
  return m;
}

}  // namespace vesko::records_detail
