/*
 * Forwards jobs to the event loop and asks the environment for the export folders.
 */
#include "lib/file_desk.h"

#include <utility>

#include "base/runtime.h"

namespace vesko::lib {

void SystemFileDesk::on_main(std::function<void()> job) {
  post_to_main(std::move(job));
}

notes::ExportFolders SystemFileDesk::export_folders() {
  return notes::export_folders_from_env();
}

}  // namespace vesko::lib
