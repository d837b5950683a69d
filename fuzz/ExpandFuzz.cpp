// Multi-method blocks of arbitrary bytes through KCompExpand: the input's first three bytes give
// the destination's capacity (little-endian, at most 64 KiB), the rest is the block.
//
// Each block is expanded twice, into its own exact-size buffer and in place (the destination
// holding the block at its start, as the archive reader's sector buffer does); both must give
// the same result, and neither may claim more bytes than the capacity.
#include <vector>

#include "FuzzSupport.h"
#include "kiln/comp/KComp.h"

namespace {

constexpr uint32_t kMaxCapacity = 1u << 16;

void Check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::CURSOR cursor(data, size);
  uint32_t capacity = cursor.Le(3) % (kMaxCapacity + 1);
  std::vector<uint8_t> block(cursor.Rest(), cursor.Rest() + cursor.RestSize());
  uint32_t srcSize = (uint32_t)block.size();

  std::vector<uint8_t> out(capacity);
  uint32_t produced = capacity;
  int ok = KCompExpand(out.data(), &produced, block.data(), srcSize);
  if (srcSize == 0 || capacity < srcSize) {
    Check(!ok, "a block without room or without bytes was expanded");
    return 0;
  }
  if (!ok) return 0;
  Check(produced <= capacity, "more bytes than the capacity");

  std::vector<uint8_t> inPlace(capacity);
  memcpy(inPlace.data(), block.data(), srcSize);
  uint32_t inPlaceSize = capacity;
  Check(KCompExpand(inPlace.data(), &inPlaceSize, inPlace.data(), srcSize) == 1,
        "the in-place expansion failed where the other succeeded");
  Check(inPlaceSize == produced && fuzz::SameBytes(inPlace.data(), out.data(), produced),
        "the in-place expansion differs");
  return 0;
}
