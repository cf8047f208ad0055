// The window application, started by the `vesko` command with its own argv.
#include <malloc.h>
#include <sys/prctl.h>

#include "base/program_file.h"
#include "lib/run.h"

int main(int argc, char** argv) {
  // Some fifty threads, ours and the toolkit's, that seldom allocate at the same moment: each
  // arena of its own would keep its pages and its free space for the whole run.
  ::mallopt(M_ARENA_MAX, 2);
  // The process goes on under the command's name: in process lists, and for every thread,
  // which takes its name from the one that starts it until it names itself.
  if (auto command = vesko::running_command())
    ::prctl(PR_SET_NAME, command->filename().c_str(), 0, 0, 0);
  return vesko::run(argc, argv);
}
