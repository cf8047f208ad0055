// The window application, started by the `vesko` command with its own argv.
#include <malloc.h>
#include <sys/prctl.h>

#include <filesystem>
#include <system_error>

#include "base/program_file.h"
#include "lib/run.h"

// The HTTP library's LDAP and RTMP support bring the GnuTLS library along (our own TLS goes
// through OpenSSL), and loading it would build its whole certificate grammar on the heap, about
// 2 MiB that stayed for the run, for protocols this program never speaks. Its users that do need
// it initialise it themselves, as it asks of them; this asks it to skip only its own start.
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip() {  // NOLINT
  return 1;
}

int main(int argc, char** argv) {
  // Some fifty threads, ours and the toolkit's, that seldom allocate at the same moment: each
  // arena of its own would keep its pages and its free space for the whole run.
  ::mallopt(M_ARENA_MAX, 2);
  // The process goes on under the command's name: in process lists, and for every thread,
  // which takes its name from the one that starts it until it names itself.
  std::error_code ec;
  const auto running = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) ::prctl(PR_SET_NAME, vesko::command_of(running).filename().c_str(), 0, 0, 0);
  return vesko::run(argc, argv);
}
