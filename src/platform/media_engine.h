// The web view's media engine, made ready before the first recording is played.
//
// The engine keeps a list of its plugins in the user's cache folder and builds it anew, with
// a scan that loads every plugin, whenever it is missing or out of date: on the first run,
// after the system's media packages changed, in any new profile. The web process does that
// scan when a page first makes a player: the page stopped answering and the first recording
// started only once every plugin had been loaded, seconds on a busy machine. Made here first,
// as soon as the main page has loaded, the list is current by the time a page asks for it.
#pragma once

#include <filesystem>
#include <string_view>

namespace vesko::platform {

// Starts bringing the media engine's plugin list up to date and returns at once; later calls
// do nothing. This process never plays media itself, and the engine, once started, keeps the
// whole list and its code for the rest of the run (more than 2 MiB), so the work is done by
// `program` (the window application's file) started afresh with kMediaListArgument, which ends
// when it is done. Playing works the same without it, only the first time later.
void prepare_media_engine(const std::filesystem::path& program);

// The argument, alone on the command line, that makes the window application the helper above.
inline constexpr std::string_view kMediaListArgument = "--vesko-media-plugin-list";

// The helper's work: initialising the engine reads the list and, where it is missing or stale,
// scans the plugins and writes the list back for every later process of this user. Returns the
// exit code; why it failed goes to standard error.
int list_media_plugins();

}  // namespace vesko::platform
