// The kreg tests' registry on Linux: a store of the test's own, so keys keep their names.
#include "tests/tools/KregTestSupport.h"

#include <string>

#include "tests/support/TempRegistry.h"

struct KregRegistry::STATE {
  TempRegistry registry;
};

KregRegistry::KregRegistry() : state_(new STATE) {}

KregRegistry::~KregRegistry() = default;

std::string KregRegistry::Key(const std::string &key) const { return key; }

std::string KregRegistry::Path(const std::string &path) const { return path; }

bool KregRegistry::Written() const { return state_->registry.Exists(); }

const std::string &KregRegistry::Scratch() const { return state_->registry.Base().Path(); }

std::string KregRegistry::Place() { return "KILN_REGISTRY"; }
