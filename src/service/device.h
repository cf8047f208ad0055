// The name this computer gives itself at sign-in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::service {

// Where the name comes from; tests replace both.
struct NameSources {
  std::function<std::optional<std::string>(const char*)> env;
  std::function<std::optional<std::string>(const char*)> read_file;
};
NameSources system_name_sources();

// HOSTNAME, then the whole of /etc/hostname, then COMPUTERNAME: the first one present, trimmed.
// A present but blank source ends the search with "desktop", as does finding none.
std::string device_name(const NameSources& sources = system_name_sources());

// "{name} (linux)", sent with every sign-in.
std::string device_label(const NameSources& sources = system_name_sources());

}  // namespace vesko::service
