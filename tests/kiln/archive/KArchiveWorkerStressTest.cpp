// The read-ahead worker under load: four threads read files of one read-ahead archive (stored,
// enciphered, multi-method compressed and imploded) in random sizes, some waiting and some with
// an OVERLAPPED, while a fifth opens, reads a little of and closes files of the same archive,
// which empties the archive's sector cache under the worker, and of the same archive opened
// without read-ahead. Every byte must equal what a
// synchronous read of the same archive opened without read-ahead gives.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "KArchiveWorkerSupport.h"
#include "kiln/comp/KComp.h"

namespace {

using KArchiveWorkerStress = KArchiveWorkerFixture;

const char *const kNames[] = {"stored", "enciphered", "multi", "imploded"};

// The first fault a thread saw, if any.
struct FAULTS {
  std::mutex mutex;
  std::string first;
  void Note(const std::string &fault) {
    std::lock_guard<std::mutex> lock(mutex);
    if (first.empty()) first = fault;
  }
};

// Reads name through its own file record, in passes from the start with sizes up to what is left
// (so that no piece but the last can come short), and at random places with an OVERLAPPED.
void Reader(ARCHIVEREC *archive, const char *name, const RXABYTES &expected, uint32_t seed, FAULTS *faults) {
  std::mt19937 random(seed);
  std::vector<uint8_t> buffer(400000);
  const uint32_t size = (uint32_t)expected.size();
  PLATEVENT *event = PlatEventCreate(true, false);
  for (int pass = 0; pass < 2; ++pass) {
    FILEREC *file = nullptr;
    if (!KArchiveOpenFile(archive, name, 0, &file)) {
      faults->Note(std::string(name) + ": open failed");
      break;
    }
    uint32_t position = 0;
    while (position < size) {
      // Mostly small reads, which the read-back buffer serves, and some of several pieces.
      uint32_t want = random() % 4 == 0 ? 1 + random() % 400000 : 1 + random() % 6000;
      uint32_t count = want < size - position ? want : size - position;
      uint32_t got = 0;
      if (!KArchiveReadFile(file, buffer.data(), count, &got, nullptr) || got != count ||
          !std::equal(buffer.begin(), buffer.begin() + count, expected.begin() + position)) {
        faults->Note(std::string(name) + ": read of " + std::to_string(count) + " at " + std::to_string(position));
        break;
      }
      position += count;
      if (random() % 3 == 0) {
        uint32_t at = random() % size;
        uint32_t length = 1 + random() % 200000;
        if (length > size - at) length = size - at;
        PlatEventReset(event);
        OVERLAPPED overlapped = {at, event};
        if (!KArchiveReadFile(file, buffer.data(), length, nullptr, &overlapped) ||
            !PlatEventWait(event, kWatchdogMs) ||
            !std::equal(buffer.begin(), buffer.begin() + length, expected.begin() + at)) {
          faults->Note(std::string(name) + ": overlapped read of " + std::to_string(length) + " at " + std::to_string(at));
          break;
        }
      }
    }
    KArchiveCloseFile(file);
  }
  PlatEventClose(event);
}

}  // namespace

TEST_F(KArchiveWorkerStress, FourReadersAndAnOpenerAgreeWithSynchronousReads) {
  RXAOPTIONS options;
  options.compression.multiMask = KCOMP_METHOD_HUFFMAN | KCOMP_METHOD_IMPLODE;
  std::vector<RXAINPUT> inputs = {{"stored", Pattern(1100000, 1)},
                                  {"enciphered", Pattern(900000, 2), 0, 1},
                                  {"multi", Words(1000000, 3), 2},
                                  {"imploded", Words(800000, 4), 1, 1},
                                  {"small", Pattern(3000, 5)}};
  RXABYTES bytes;
  RXAERROR error;
  ASSERT_TRUE(RxaBuild(inputs, options, &bytes, &error)) << error.text;
  const std::string path = WriteFile("stress.rxa", bytes);
  ARCHIVEREC *plain = nullptr, *ahead = nullptr;
  ASSERT_TRUE(KArchiveOpen(path.c_str(), 0, 0, &plain));
  ASSERT_TRUE(KArchiveOpen(path.c_str(), 0, KFILE_OPEN_READ_AHEAD, &ahead));

  std::vector<RXABYTES> expected;
  for (const char *name : kNames) {
    std::string text = Load(plain, name);
    expected.emplace_back(text.begin(), text.end());
  }
  // The compressed files shrink: the decoders, not only the copy, are under test.
  for (const BLOCKENTRY *b = ahead->blockTable; b < ahead->blockTable + 4; ++b) {
    if (b->flags & KFILE_COMPRESS_MASK) {
      EXPECT_LT(b->storedSize, b->fileSize / 4 * 3);
    }
  }
  EXPECT_EQ(Text(expected[2]), Text(inputs[2].data));

  FAULTS faults;
  std::atomic<bool> reading{true};
  std::vector<std::thread> readers;
  for (uint32_t i = 0; i < 4; ++i) {
    readers.emplace_back(Reader, ahead, kNames[i], std::cref(expected[i]), 100 + i, &faults);
  }
  std::thread opener([&] {
    std::mt19937 random(7);
    const char *const names[] = {"stored", "enciphered", "multi", "imploded", "small"};
    uint8_t piece[700];
    while (reading) {
      // Now and then the archive without read-ahead, whose reads decode on this thread while the
      // worker decodes others.
      ARCHIVEREC *archive = random() % 4 == 0 ? plain : ahead;
      FILEREC *file = nullptr;
      const char *name = names[random() % 5];
      if (!KArchiveOpenFile(archive, name, 0, &file)) {
        faults.Note(std::string("opener: open of ") + name);
        break;
      }
      uint32_t got = 0;
      if (random() % 2 && !KArchiveReadFile(file, piece, 1 + random() % sizeof piece, &got, nullptr)) {
        faults.Note(std::string("opener: read of ") + name);
      }
      KArchiveCloseFile(file);
    }
  });
  for (std::thread &reader : readers) reader.join();
  reading = false;
  opener.join();
  EXPECT_EQ(faults.first, "");
  KArchiveClose(ahead);
  KArchiveClose(plain);
}
