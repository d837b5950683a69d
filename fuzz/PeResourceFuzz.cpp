// rxa's reading of a Windows stub's resource directory on arbitrary bytes: it never reads past
// the image, ends on every directory (loops included), and whatever it hands back as a
// resource's data is a run of the image's own bytes.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaPeResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that a read past the end meets the sanitizer.
  const RXABYTES image(data, data + size);
  std::vector<RXABYTES> found;
  RXAERROR error;
  const bool ok = RxaPeResourceData(image, KKEY_RESOURCE_TYPE, KKEY_RESOURCE_NAME, &found, &error);
  if (!ok) {
    if (!found.empty() || error.text.empty()) {
      fprintf(stderr, "a refusal that hands back data or gives no reason\n");
      abort();
    }
    return 0;
  }
  for (const RXABYTES &resource : found) {
    if (resource.size() > image.size() ||
        (!resource.empty() &&
         std::search(image.begin(), image.end(), resource.begin(), resource.end()) == image.end())) {
      fprintf(stderr, "a resource of %zu bytes that the image does not hold\n", resource.size());
      abort();
    }
  }
  return 0;
}
