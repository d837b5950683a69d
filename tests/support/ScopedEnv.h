// Sets (or, with a null value, removes) an environment variable for the life of the object, and
// puts back what was there before.
#pragma once
#include <stdlib.h>

#include <string>

// Sets name to value, or removes it for a null value. Windows' C runtime has no setenv; its
// _putenv_s keeps the runtime's copy and the process environment that the system's calls read
// in step, and an empty value removes the variable.
inline void SetEnvironment(const char *name, const char *value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    SetEnvironment(name, value);
  }
  ~ScopedEnv() { SetEnvironment(name_, hadOld_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  const char *name_;
  bool hadOld_;
  std::string old_;
};
