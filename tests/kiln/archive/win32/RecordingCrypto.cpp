// A stand-in for advapi32's CryptoAPI, for the signature check's tests: a DLL that exports the
// nine functions the Windows backend resolves, passes each call on to the system's advapi32 and
// records it, one line a call, for the test to read with RecordedCalls. A test that loads this
// DLL itself keeps it (and its record) alive across the check's own loads and unloads.
//
// A line is the function's name, then for CryptAcquireContextA the container and the flags in
// hexadecimal, then "->" and the result: "CryptAcquireContextA Pmjvnug_Xozj 0x10 -> 1".
// FailNextCall("CryptCreateHash") makes the next call of that function fail with NTE_FAIL
// without reaching the system, so that a test can take the check down a path that the system
// would not.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no <wincrypt.h>: this file defines the functions it declares
#endif
#include <windows.h>

namespace {

typedef ULONG_PTR PROVIDER;
typedef ULONG_PTR KEY;
typedef ULONG_PTR HASH;

constexpr DWORD kFail = 0x80090020;  // NTE_FAIL

char g_record[16384];
size_t g_used = 0;
char g_failing[64];
CRITICAL_SECTION g_lock;
HMODULE g_system = nullptr;

void Note(const char *format, ...) {
  EnterCriticalSection(&g_lock);
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(g_record + g_used, sizeof g_record - g_used, format, arguments);
  va_end(arguments);
  // A record that would overflow keeps what it holds; the test sees the last line missing.
  if (length > 0 && (size_t)length < sizeof g_record - g_used) g_used += (size_t)length;
  g_record[g_used] = '\0';
  LeaveCriticalSection(&g_lock);
}

// Whether the test asked this call to fail; the request is used up.
bool Failing(const char *name) {
  EnterCriticalSection(&g_lock);
  const bool failing = strcmp(g_failing, name) == 0;
  if (failing) g_failing[0] = '\0';
  LeaveCriticalSection(&g_lock);
  if (failing) SetLastError(kFail);
  return failing;
}

// The system's function of that name; null (ERROR_PROC_NOT_FOUND) when there is none.
FARPROC System(const char *name) {
  if (!g_system) g_system = LoadLibraryA("advapi32.dll");
  return g_system ? GetProcAddress(g_system, name) : nullptr;
}

// Calls the system's function name of type T with the arguments, unless the test made it fail;
// notes the call and its result.
template <typename T, typename... A>
BOOL Forward(const char *name, A... arguments) {
  BOOL result = FALSE;
  DWORD error = kFail;
  if (!Failing(name)) {
    T function = reinterpret_cast<T>(reinterpret_cast<void *>(System(name)));
    result = function ? function(arguments...) : FALSE;
    error = function ? GetLastError() : ERROR_PROC_NOT_FOUND;
  }
  Note("%s -> %d\n", name, result ? 1 : 0);
  SetLastError(error);
  return result;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_lock);
  return TRUE;
}

__declspec(dllexport) const char *RecordedCalls(void) { return g_record; }

__declspec(dllexport) void ClearRecordedCalls(void) {
  EnterCriticalSection(&g_lock);
  g_used = 0;
  g_record[0] = '\0';
  g_failing[0] = '\0';
  LeaveCriticalSection(&g_lock);
}

__declspec(dllexport) void FailNextCall(const char *name) {
  EnterCriticalSection(&g_lock);
  snprintf(g_failing, sizeof g_failing, "%s", name);
  LeaveCriticalSection(&g_lock);
}

__declspec(dllexport) BOOL WINAPI CryptAcquireContextA(PROVIDER *provider, LPCSTR container,
                                                       LPCSTR name, DWORD type, DWORD flags) {
  typedef BOOL(WINAPI * T)(PROVIDER *, LPCSTR, LPCSTR, DWORD, DWORD);
  BOOL result = FALSE;
  DWORD error = kFail;
  if (!Failing("CryptAcquireContextA")) {
    T function = reinterpret_cast<T>(reinterpret_cast<void *>(System("CryptAcquireContextA")));
    result = function ? function(provider, container, name, type, flags) : FALSE;
    error = function ? GetLastError() : ERROR_PROC_NOT_FOUND;
  }
  Note("CryptAcquireContextA %s 0x%lx -> %d\n", container ? container : "(none)",
       (unsigned long)flags, result ? 1 : 0);
  SetLastError(error);
  return result;
}

__declspec(dllexport) BOOL WINAPI CryptCreateHash(PROVIDER provider, DWORD algorithm, KEY key,
                                                  DWORD flags, HASH *hash) {
  return Forward<BOOL(WINAPI *)(PROVIDER, DWORD, KEY, DWORD, HASH *)>(
      "CryptCreateHash", provider, algorithm, key, flags, hash);
}

__declspec(dllexport) BOOL WINAPI CryptDestroyHash(HASH hash) {
  return Forward<BOOL(WINAPI *)(HASH)>("CryptDestroyHash", hash);
}

__declspec(dllexport) BOOL WINAPI CryptDestroyKey(KEY key) {
  return Forward<BOOL(WINAPI *)(KEY)>("CryptDestroyKey", key);
}

__declspec(dllexport) BOOL WINAPI CryptHashData(HASH hash, const BYTE *data, DWORD size,
                                                DWORD flags) {
  return Forward<BOOL(WINAPI *)(HASH, const BYTE *, DWORD, DWORD)>("CryptHashData", hash, data,
                                                                    size, flags);
}

__declspec(dllexport) BOOL WINAPI CryptImportKey(PROVIDER provider, const BYTE *blob, DWORD size,
                                                 KEY publicKey, DWORD flags, KEY *key) {
  return Forward<BOOL(WINAPI *)(PROVIDER, const BYTE *, DWORD, KEY, DWORD, KEY *)>(
      "CryptImportKey", provider, blob, size, publicKey, flags, key);
}

__declspec(dllexport) BOOL WINAPI CryptReleaseContext(PROVIDER provider, DWORD flags) {
  return Forward<BOOL(WINAPI *)(PROVIDER, DWORD)>("CryptReleaseContext", provider, flags);
}

__declspec(dllexport) BOOL WINAPI CryptSignHashA(HASH hash, DWORD keySpec, LPCSTR description,
                                                 DWORD flags, BYTE *signature, DWORD *size) {
  return Forward<BOOL(WINAPI *)(HASH, DWORD, LPCSTR, DWORD, BYTE *, DWORD *)>(
      "CryptSignHashA", hash, keySpec, description, flags, signature, size);
}

__declspec(dllexport) BOOL WINAPI CryptVerifySignatureA(HASH hash, const BYTE *signature,
                                                        DWORD size, KEY key, LPCSTR description,
                                                        DWORD flags) {
  return Forward<BOOL(WINAPI *)(HASH, const BYTE *, DWORD, KEY, LPCSTR, DWORD)>(
      "CryptVerifySignatureA", hash, signature, size, key, description, flags);
}

}  // extern "C"
