// Text for the user who started a program: where its standard output may reach nobody (a
// Windows program of the graphical subsystem, the stager, started from a console window has no
// standard output of its own unless the output was redirected, and its answer to a question
// asked on its command line still has to be read), and whether a person reads its standard
// error at a terminal.
#pragma once

// Shows text (UTF-8, LF line ends) with caption when standard output reaches nobody, and says
// whether it did. Linux: never; standard output always leads somewhere (a terminal, a pipe, a
// file, or /dev/null as the user chose). Windows: when the program has no standard output, the
// text goes to the console of the program that started it (AttachConsole(ATTACH_PARENT_PROCESS))
// or to the program's own console, else into a message box (PlatMessageBox.h). Returns 1 with
// *shown set (0: the caller writes text to standard output itself); 0 with the last error when
// the text could be shown nowhere. Main thread only: it may attach the process to a console.
int PlatShowText(const char *caption, const char *text, int *shown);

// Whether standard error is a terminal (Linux: isatty) or a console (Windows), where a person
// reads it as the program runs, rather than a file, a pipe or nothing. No last error.
int PlatStandardErrorIsTerminal(void);
