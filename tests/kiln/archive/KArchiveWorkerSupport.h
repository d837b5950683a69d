// What the read-ahead worker's tests share: a gate that holds the worker before its next choice,
// a fixed tick count, a log of where each platform read happened, and a fixture that opens
// archives in read-ahead mode.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "KArchiveTestSupport.h"
#include "platform/PlatFile.h"

// One platform read: the handle, the file offset it started at, and its size.
struct READAT {
  PLATFILE handle;
  uint64_t position;
  uint32_t size;
};

// Bytes that the compressing methods shrink: words in a drifting order.
RXABYTES Words(uint32_t size, uint32_t seed);

class KArchiveWorkerFixture : public KArchiveFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds an archive of inputs and opens it with KFILE_OPEN_READ_AHEAD (or with flags).
  ARCHIVEREC *OpenReadAhead(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options = {},
                            const std::string &name = "ahead.rxa",
                            uint32_t flags = KFILE_OPEN_READ_AHEAD);
  FILEREC *OpenFile(ARCHIVEREC *archive, const char *name);

  // The worker stops before its next choice until let through: Hold keeps it there, Let(n) lets
  // it make n more choices, Run lets it run freely. WaitParked returns once the worker stands
  // at the gate (false when it does not come within a generous watchdog limit).
  void Hold();
  void Let(int32_t choices);
  void Run();
  bool WaitParked();
  // Waits until the worker has been woken wakes times in all (false past the watchdog limit).
  bool WaitWakes(uint32_t wakes);
  uint32_t Wakes();
  // Called each time KArchiveShutdown looks at the queue.
  void OnDrain(std::function<void()> drain);

  // The platform reads since the last call, in order.
  std::vector<READAT> TakeReads();
  // The tick count the worker and the queue see.
  void SetNow(uint32_t now);
};

// A read with an OVERLAPPED and an event of its own, into a buffer of its own. Going out of
// scope it lets the worker run and waits for the read, so that a failed test leaves no read
// behind that writes into freed memory.
struct ASYNCREAD {
  ASYNCREAD(FILEREC *file, uint32_t offset, uint32_t length);
  ~ASYNCREAD();
  ASYNCREAD(const ASYNCREAD &) = delete;
  ASYNCREAD &operator=(const ASYNCREAD &) = delete;
  // True once the worker has signalled the event (false past the watchdog limit).
  bool Wait();

  std::vector<uint8_t> buffer;
  OVERLAPPED overlapped = {};
  int started = 0;        // what KArchiveReadFile returned
  uint32_t gotAtOnce = 0;  // the byte count it reported
};

// The watchdog limit of a wait in these tests: far beyond any read they make, it only turns a
// hang into a failure.
constexpr uint32_t kWatchdogMs = 20000;
