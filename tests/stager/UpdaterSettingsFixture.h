// What the updater settings tests of both systems share: the values read back from the
// updater's key, the registry error line as the log stores it, and a fixture with a registry of
// its own (TempRegistry: the store's files on Linux, a key of the test's own on Windows).
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <string>

#include "kiln/err/KErr.h"
#include "kiln/util/KReg.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"
#include "stager/ByteBuffer.h"
#include "stager/RunLog.h"
#include "stager/UpdaterSettings.h"
#include "tests/support/TempRegistry.h"

namespace updater_settings_test {

// The game's directories are absolute paths of the system's form, which on Windows start with a
// drive; on Linux "\Games" is the directory /Games, and a drive letter is no part of a path.
//
// A text value that fills the whole buffer, with no room for a NUL, is refused on both: the
// Linux store hands over its bytes, which end in no NUL (ERROR_INVALID_DATA), and Windows' ANSI
// query asks for room for the NUL it adds (ERROR_MORE_DATA).
#ifdef _WIN32
#define GAME_DRIVE "C:"
#define OTHER_SYSTEMS_PATH "\\Games\\Vorgath"
constexpr uint32_t kFullTextCode = ERROR_MORE_DATA;
#else
#define GAME_DRIVE ""
#define OTHER_SYSTEMS_PATH "C:\\Games\\Vorgath"
constexpr uint32_t kFullTextCode = ERROR_INVALID_DATA;
#endif

constexpr char kPatchKey[] = "Software\\Orrenet\\Patch";

// The stager's own path as the entry point hands it over: one path, then an empty string.
constexpr char kOwnPath[] = "C:\\Games\\Vorgath\\stager.exe\0";

inline std::string LogText() {
  const ByteBuffer *log = LogBuffer();
  return std::string(reinterpret_cast<const char *>(log->data), log->count);
}

// A value as the store holds it: its type and bytes, or none with the type -1.
struct Raw {
  uint32_t type;
  std::string bytes;
  bool operator==(const Raw &other) const { return type == other.type && bytes == other.bytes; }
};
inline std::ostream &operator<<(std::ostream &out, const Raw &raw) {
  return out << "type " << (int32_t)raw.type << " [" << raw.bytes << "]";
}

inline const Raw kNone = {0xFFFFFFFF, ""};
inline Raw Text(const std::string &text) {
  return {REG_SZ, text + std::string(1, '\0')};
}

inline Raw ReadPatchValue(const char *name) {
  PLATHKEY key;
  if (!PlatRegOpenKey(HKEY_LOCAL_MACHINE, kPatchKey, KEY_READ, &key)) return kNone;
  char buffer[2048];
  uint32_t type = 0, size = sizeof buffer;
  int ok = PlatRegQueryValue(key, name, &type, buffer, &size);
  PlatRegCloseKey(key);
  if (!ok) return kNone;
  return {type, std::string(buffer, size)};
}

// The registry error line as the log stores it, with the system's text for code.
inline std::string RegistryLine(const char *action, const char *keyAndValue, uint32_t code) {
  char text[256];
  EXPECT_EQ(KErrCodeText(code, text, sizeof text), 1) << code;
  std::string stored;
  for (const char *at = text; *at; ++at) {
    if (*at != '\r') stored += *at == '\n' ? "\r\n" : std::string(1, *at);
  }
  return std::string("Registry error ") + action + " key '" + keyAndValue + "'\r\n" + stored +
         "\r\n\r\n";
}

class UpdaterSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { LogReset(); }
  void TearDown() override {
    SetUpdaterRegistry(nullptr);
    LogReset();
  }

  static void SetSource(const char *name, const char *directory) {
    ASSERT_EQ(KRegSetText("Archives", name, 0, directory), 1) << name;
  }
  static void SetPatch(const char *name, const char *text) {
    ASSERT_EQ(KRegSetText("Patch", name, KREG_SERVICE_ROOT, text), 1) << name;
  }

  static Raw Patches() { return {REG_MULTI_SZ, std::string(kOwnPath, sizeof kOwnPath)}; }
  static Raw KeepFiles() { return {REG_DWORD, std::string("\x01\x00\x00\x00", 4)}; }

  TempRegistry registry_;
};

}  // namespace updater_settings_test
