#include "base/program_file.h"

#include <string>

namespace vesko {

std::filesystem::path window_part_of(const std::filesystem::path& command) {
  std::filesystem::path part = command;
  part += std::string(kWindowPartSuffix);
  return part;
}

std::filesystem::path command_of(const std::filesystem::path& running) {
  const std::string name = running.filename().string();
  if (name.size() <= kWindowPartSuffix.size() || !name.ends_with(kWindowPartSuffix)) return running;
  return running.parent_path() / name.substr(0, name.size() - kWindowPartSuffix.size());
}

}  // namespace vesko
