// The web view's media engine, made ready before the first recording is played.
//
// The engine keeps a list of its plugins in the user's cache folder and builds it anew, with
// a scan that loads every plugin, whenever it is missing or out of date: on the first run,
// after the system's media packages changed, in any new profile. The web process does that
// scan when a page first makes a player: the page stopped answering and the first recording
// started only once every plugin had been loaded, seconds on a busy machine. Made here first,
// on a thread of the program's own, the list is current by the time a page asks for it.
#pragma once

namespace vesko::platform {

// Starts bringing the media engine's plugin list up to date in the background; returns at
// once. Later calls do nothing. Playing works the same without it, only the first time later.
void prepare_media_engine();

}  // namespace vesko::platform
