#include "service/device.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text.h"

namespace vesko::service {

NameSources system_name_sources() {
  NameSources s;
  s.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  s.read_file = [](const char* path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return all.str();
  };
  return s;
}

std::string device_name(const NameSources& sources) {
  auto usable = [](std::optional<std::string> v) -> std::optional<std::string> {
    if (!v || !valid_utf8(*v)) return std::nullopt;
    return v;
  };
  std::optional<std::string> found = usable(sources.env("HOSTNAME"));
  if (!found) found = usable(sources.read_file("/etc/hostname"));
  if (!found) found = usable(sources.env("COMPUTERNAME"));
  if (!found) return "desktop";
  std::string name(trim_white_space(*found));
  return name.empty() ? "desktop" : name;
}

std::string device_label(const NameSources& sources) {
  return device_name(sources) + " (linux)";
}

}  // namespace vesko::service
