/*
 * Turns a link or a path into a URI and has GIO start the user's default application for it. What
 * isn't a URI yet is converted first, and a failure comes back as a sentence for the user.
 */
#include "platform/open.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <cctype>
#include <string>

namespace vesko::platform {

// The scan stops at the first character that settles it: "mailto:x" is true at index 6, while
// "docs/a:b" is false at the slash.
bool has_uri_scheme(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (std::size_t i = 1; i < target.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(target[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string open_failure_text(int io_code, std::string_view message) {
  if (io_code == G_IO_ERROR_NOT_SUPPORTED)
    return "No application on this computer opens this kind of item. Install one for it and "
           "try again.";
  if (io_code == G_IO_ERROR_NOT_FOUND)
    return "The system couldn't find it. It may have been moved or deleted.";
  return fmt::format("The system couldn't open it (error {}: {})", io_code, message);
}

Status GioOpener::open(std::string_view target) {
  const std::string text(target);
  std::string uri;
  if (has_uri_scheme(text)) {
    uri = text;
  } else {
    GFile* file = g_file_new_for_path(text.c_str());
    gchar* file_uri = g_file_get_uri(file);
    uri = file_uri;
    g_free(file_uri);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // This may point into the error, so the error is freed only after the message is built.
  const char* said = error && error->message ? error->message : "unknown";
  std::string message = error && error->domain == G_IO_ERROR
                            ? open_failure_text(error->code, said)
                            : fmt::format("The system couldn't open it (error {}: {})",
                                          error ? error->code : 0, said);
  if (error) g_error_free(error);
  return err(std::move(message));
}

}  // namespace vesko::platform
