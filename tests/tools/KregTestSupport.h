// The registry that one kreg test works on, as the kreg program sees it. On Linux that is a
// store of the test's own (KILN_REGISTRY, tests/support/TempRegistry.h), so the keys keep the
// names the cases give them. On Windows kreg works on the real registry of the machine, which
// every test process shares: each test's keys lie below keys of its own,
// Software\KilnTest\<process>-<count>-<tick> of HKEY_CURRENT_USER and of HKEY_LOCAL_MACHINE,
// both deleted when the test ends, so that tests running at once never meet.
// KregTestSupport.cpp and win32/KregTestSupport.cpp hold the two versions.
#pragma once
#include <memory>
#include <string>

class KregRegistry {
 public:
  KregRegistry();
  ~KregRegistry();
  KregRegistry(const KregRegistry &) = delete;
  KregRegistry &operator=(const KregRegistry &) = delete;

  // key, a KEY as kreg takes it (a hive, its separator, a path below it), turned into the
  // test's own key of that hive: the test's path follows the first word, whatever it names.
  std::string Key(const std::string &key) const;
  // path below a hive, as the registry functions of the library take it, turned into the
  // test's own path below that hive.
  std::string Path(const std::string &path) const;
  // Whether anything was written to the test's keys of either hive.
  bool Written() const;
  // A directory of the test's own for the programs' output.
  const std::string &Scratch() const;

  // The words of kreg's help that say where the registry it works on lives.
  static std::string Place();

 private:
  struct STATE;
  std::unique_ptr<STATE> state_;
};
