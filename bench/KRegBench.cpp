// The registry layer's two common calls, a get and a set of one value, each a full round through
// the store: open the key, one transaction, close. A set includes its durable commit, so its time
// is mostly the disk's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kiln/util/KReg.h"

namespace {

// A registry of its own in a temporary directory, so that a run never touches the user's.
class RegistryFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State &) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kreg-bench-XXXXXX").string();
    const char *made = mkdtemp(pattern.data());
    dir_ = made ? made : "";
    const char *old = getenv("KILN_REGISTRY");
    hadOld_ = old != nullptr;
    old_ = old ? old : "";
    setenv("KILN_REGISTRY", (dir_ + "/registry").c_str(), 1);
    ok_ = !dir_.empty() && KRegSetText("Archives", "VorgathInstall", 0, "/opt/vorgath") &&
          KRegSetNumber("Internal", "Debug Memory", 0, 1);
  }
  void TearDown(const benchmark::State &) override {
    if (hadOld_) {
      setenv("KILN_REGISTRY", old_.c_str(), 1);
    } else {
      unsetenv("KILN_REGISTRY");
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 protected:
  bool ok_ = false;

 private:
  std::string dir_;
  std::string old_;
  bool hadOld_ = false;
};

BENCHMARK_F(RegistryFixture, GetText)(benchmark::State &state) {
  if (!ok_) state.SkipWithError("the registry could not be set up");
  char text[260];
  for (auto _ : state) {
    if (!KRegGetText("Archives", "VorgathInstall", 0, text, sizeof text)) {
      state.SkipWithError("KRegGetText failed");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK_F(RegistryFixture, GetNumber)(benchmark::State &state) {
  if (!ok_) state.SkipWithError("the registry could not be set up");
  uint32_t number = 0;
  for (auto _ : state) {
    if (!KRegGetNumber("Internal", "Debug Memory", 0, &number)) {
      state.SkipWithError("KRegGetNumber failed");
      break;
    }
    benchmark::DoNotOptimize(number);
  }
}

BENCHMARK_F(RegistryFixture, SetText)(benchmark::State &state) {
  if (!ok_) state.SkipWithError("the registry could not be set up");
  for (auto _ : state) {
    if (!KRegSetText("Patch", "SrcData", KREG_SERVICE_ROOT, "/opt/vorgath/data.rxa")) {
      state.SkipWithError("KRegSetText failed");
      break;
    }
  }
}

BENCHMARK_F(RegistryFixture, SetTextFlushed)(benchmark::State &state) {
  if (!ok_) state.SkipWithError("the registry could not be set up");
  for (auto _ : state) {
    if (!KRegSetText("Patch", "SrcData", KREG_SERVICE_ROOT | KREG_FLUSH, "/opt/vorgath/data.rxa")) {
      state.SkipWithError("KRegSetText failed");
      break;
    }
  }
}

}  // namespace
