// A program that runs fatal reports with the real message box, for the window tests.
//   fatal_report_helper ask  a handle-leak report that asks (exit code 1); when it returns,
//                            prints "went on: N" and shows the same report again, printing
//                            "went on again: N" should that one return too.
//   fatal_report_helper ok   a report that does not ask (code 8 at KFile line 1514, exit code
//                            3); prints "returned N" should it return.
// The report's caption is this program's file name without its extension, so the tests run it
// under a name of their choosing.
#include <stdio.h>
#include <string.h>

#include "kiln/err/KErr.h"

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "ask") == 0) {
    int result = KErrShowFatal(0x8510007F, "HKARCHIVE", -3, nullptr, 1, 1);
    printf("went on: %d\n", result);
    fflush(stdout);
    result = KErrShowFatal(0x8510007F, "HKARCHIVE", -3, nullptr, 1, 1);
    printf("went on again: %d\n", result);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "ok") == 0) {
    int result = KErrShowFatal(8, "KFile", 1514, nullptr, 0, 3);
    printf("returned %d\n", result);
    return 0;
  }
  fprintf(stderr, "usage: %s ask|ok\n", argv[0]);
  return 2;
}
