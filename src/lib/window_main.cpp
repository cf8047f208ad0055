// The window application, started by the `vesko` command with its own argv.
#include <sys/prctl.h>

#include <string_view>

#include "base/program_file.h"
#include "lib/run.h"
#include "platform/media_engine.h"

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == vesko::platform::kMediaListArgument)
    return vesko::platform::list_media_plugins();
  // The process goes on under the command's name: in process lists, and for every thread,
  // which takes its name from the one that starts it until it names itself.
  if (auto command = vesko::running_command())
    ::prctl(PR_SET_NAME, command->filename().c_str(), 0, 0, 0);
  return vesko::run(argc, argv);
}
