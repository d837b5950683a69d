// Shows the error dialog with a made-up run log, for the window tests: the first argument is the
// number of log lines (none: no text at all). Prints "closed" once the dialog call returns.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "stager/ErrorDialog.h"

int main(int argc, char **argv) {
  std::string log;
  if (argc > 1) {
    int lines = atoi(argv[1]);
    log = "Quenlin Stager v2.23 compiled on Dec 18 2026\r\nThis program patches Vorgath retail "
          "version\r\n\r\nLog created at  3:07 pm on 12/18/2026\r\n\r\n";
    for (int i = 1; i <= lines; ++i) {
      log += "ERROR: unable to extract file Data\\Maps\\Region" + std::to_string(i) +
             ".map\r\nThe system cannot find the path specified.\r\n\r\n";
    }
    log += "RESULT: Stager failed\r\n\r\n";
  }
  ShowErrorDialog(ERROR_DIALOG_TEMPLATE, argc > 1 ? log.c_str() : nullptr);
  printf("closed\n");
  return 0;
}
