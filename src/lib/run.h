#pragma once

namespace vesko {

// The whole start-up. In the window application it returns only when the event loop ends; in
// the tools-server mode it returns the server's exit code.
int run(int argc, char** argv);

}  // namespace vesko
