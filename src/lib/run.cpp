#include "lib/run.h"

namespace vesko {

int run(int, char**) { return 0; }

}  // namespace vesko
