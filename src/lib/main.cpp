#include "lib/run.h"

int main(int argc, char** argv) {
  return vesko::run(argc, argv);
}
