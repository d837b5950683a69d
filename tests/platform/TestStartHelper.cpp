// A program for the process start tests: it writes how it was started into the file named by
// KILN_START_REPORT, one "key=value" line each: argc, argv0.. , cwd, value (KILN_START_VALUE,
// or "(unset)"), sigblk (the blocked signals, as /proc/self/status gives them) and one
// "fd=N TARGET" line per open descriptor. Then it exits with KILN_START_EXIT (0 when unset).
// It takes its orders from the environment because its only argument must be its own path.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  const char *reportPath = getenv("KILN_START_REPORT");
  if (!reportPath) return 120;
  FILE *report = fopen(reportPath, "we");
  if (!report) return 121;
  fprintf(report, "argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) fprintf(report, "argv%d=%s\n", i, argv[i]);
  char cwd[4096];
  fprintf(report, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
  const char *value = getenv("KILN_START_VALUE");
  fprintf(report, "value=%s\n", value ? value : "(unset)");

  FILE *status = fopen("/proc/self/status", "re");
  char line[512];
  while (status && fgets(line, sizeof line, status)) {
    if (strncmp(line, "SigBlk:", 7) != 0) continue;
    fprintf(report, "sigblk=%s", line + 7 + strspn(line + 7, " \t"));
  }
  if (status) fclose(status);

  // The report and the listing are ours; everything else open was inherited.
  DIR *fds = opendir("/proc/self/fd");
  int own[] = {fileno(report), fds ? dirfd(fds) : -1};
  while (fds) {
    dirent *entry = readdir(fds);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd == own[0] || fd == own[1]) continue;
    char link[64], target[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    fprintf(report, "fd=%d %s\n", fd, target);
  }
  if (fds) closedir(fds);
  fclose(report);
  const char *exitCode = getenv("KILN_START_EXIT");
  return exitCode ? atoi(exitCode) : 0;
}
