// The entry point of a program on Linux: main hands its arguments to the program's body as they
// are.
#include "platform/PlatEntry.h"

int main(int argc, char **argv) {
  return PlatProgramMain(argc, argv);
}
