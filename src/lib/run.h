#pragma once

namespace vesko {

// The whole start-up; returns only the process's exit code (or ends the process).
int run(int argc, char** argv);

}  // namespace vesko
