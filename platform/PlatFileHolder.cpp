// Who holds a file open, in words (PlatFileProbe.h): the backend names the programs, this file
// puts them into one sentence for a log line, the same on both systems, so that the wording is
// tested wherever the tests run.
#include <atomic>
#include <stdio.h>
#include <string.h>

#include "platform/PlatFileProbe.h"
#include "platform/PlatFileProbeInternal.h"

namespace {

// More holders than this are not named: a line of the log says who, not everyone.
constexpr uint32_t kMaxNamed = 4;

std::atomic<PLATFILEHOLDERSFN> s_query{nullptr};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Appends text to out (size bytes, used so far), cut to fit.
void Append(char *out, uint32_t size, uint32_t *used, const char *text) {
  if (*used + 1 >= size) return;
  int wrote = snprintf(out + *used, size - *used, "%s", text);
  if (wrote < 0) return;
  *used = (uint32_t)wrote >= size - *used ? size - 1 : *used + (uint32_t)wrote;
}

}  // namespace

int PlatFileHolderText(const char *base, const char *name, char *text, uint32_t size) {
  if (!text || size == 0) return 0;
  text[0] = '\0';
  if (!base || !name) return 0;
  // The path the system is asked about: base without its trailing separators, one backslash,
  // the name without its leading ones.
  char path[PLAT_MAX_PATH * 4];
  size_t baseLength = strlen(base);
  while (baseLength > 0 && IsSeparator(base[baseLength - 1])) --baseLength;
  while (IsSeparator(*name)) ++name;
  int joined = snprintf(path, sizeof path, "%.*s\\%s", (int)baseLength, base, name);
  if (joined < 0 || (size_t)joined >= sizeof path) return 0;

  PLATFILEHOLDER holders[kMaxNamed];
  const PLATFILEHOLDERSFN query = s_query.load(std::memory_order_acquire);
  uint32_t count = query ? query(path, holders, kMaxNamed)
                         : PlatFileSystemHolders(path, holders, kMaxNamed);
  if (count > kMaxNamed) count = kMaxNamed;
  uint32_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) Append(text, size, &used, i + 1 == count ? " and " : ", ");
    holders[i].program[sizeof holders[i].program - 1] = '\0';
    char process[32];
    snprintf(process, sizeof process, " (process %u)", (unsigned)holders[i].processId);
    Append(text, size, &used, holders[i].program);
    Append(text, size, &used, process);
  }
  if (count == 0) return 0;
  Append(text, size, &used, count == 1 ? " has this file open" : " have this file open");
  return 1;
}

void PlatFileSetHolderQuery(PLATFILEHOLDERSFN query) {
  s_query.store(query, std::memory_order_release);
}
