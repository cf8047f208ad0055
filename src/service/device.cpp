/*
 * Gathers the possible names of this computer and picks one for sign-in. Reading the system is
 * kept apart from choosing, so device_name can be given any sources.
 */
#include "service/device.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text.h"

namespace vesko::service {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  // An empty file is not a failure: it comes back as a present, empty string.
  if (in.bad()) return std::nullopt;
  return all.str();
}

}  // namespace

NameSources system_name_sources() {
  return {env("HOSTNAME"), read_file("/etc/hostname"), env("COMPUTERNAME")};
}

std::string device_name(const NameSources& sources) {
  auto usable = [](std::optional<std::string> v) -> std::optional<std::string> {
    // Text that isn't valid UTF-8 counts as absent, so the search moves on. A blank source is
    // valid and stops it: " \n" gives "desktop".
    if (!v || !valid_utf8(*v)) return std::nullopt;
    return v;
  };
  std::optional<std::string> found = usable(sources.hostname);
  if (!found) found = usable(sources.file);
  if (!found) found = usable(sources.computername);
  if (!found) return "desktop";
  std::string name(trim_white_space(*found));
  return name.empty() ? "desktop" : name;
}

std::string device_label(const NameSources& sources) {
  return device_name(sources) + " (linux)";
}

}  // namespace vesko::service
