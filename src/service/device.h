// The name this computer gives itself at sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesko::service {

// What the name is chosen from, each absent when it isn't there.
struct NameSources {
  std::optional<std::string> hostname;      // the HOSTNAME variable
  std::optional<std::string> file;          // the whole of /etc/hostname
  std::optional<std::string> computername;  // the COMPUTERNAME variable
};
// This computer's, read now.
NameSources system_name_sources();

// HOSTNAME, then the whole of /etc/hostname, then COMPUTERNAME: the first one present, trimmed.
// A present but blank source ends the search with "desktop", as does finding none.
std::string device_name(const NameSources& sources = system_name_sources());

// "{name} (linux)", sent with every sign-in.
std::string device_label(const NameSources& sources = system_name_sources());

}  // namespace vesko::service
