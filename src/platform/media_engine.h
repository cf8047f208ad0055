// The web view's media engine, made ready before the first recording is played.
//
// The engine keeps a list of its plugins in the user's cache folder and builds it anew, with
// a scan that loads every plugin, whenever it is missing or out of date: on the first run,
// after the system's media packages changed, in any new profile. The web process does that
// scan when a page first makes a player: the page stopped answering and the first recording
// started only once every plugin had been loaded, seconds on a busy machine. Made here first,
// the list is current by the time a page asks for it.
#pragma once

namespace vesko::platform {

// Starts bringing the media engine's plugin list up to date in a child process and returns at
// once; later calls do nothing. This process never plays media itself, and the engine, once
// started, keeps the whole list and its code for the rest of the run (more than 2 MiB), so
// the child does the work and ends. Call it while the process has a single thread: the child
// is a copy of it, and a lock another thread held at that moment would stay held there.
// Playing works the same without it, only the first time later.
void prepare_media_engine();

}  // namespace vesko::platform
