/*
 * Answers system queries from test overrides, when they are set, or from the running system. The
 * version record is rebuilt from uname on every call, not cached.
 */
#include "platform/SystemInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace {

struct State {
  std::mutex mutex;
  std::optional<OsVersionInfo> version;
  std::optional<uint16_t> architecture;
};

State& state() {
  static State s;
  return s;
}

OsVersionInfo systemVersion() {
  OsVersionInfo info;
  info.platformId = kPlatformOther;
  struct utsname u;
  if (uname(&u) == 0) {
    char* end = nullptr;
    // strtoul stops at the first non-digit, so a release of "5.15.0-91-generic" gives 5, 15 and 0.
    // If uname fails, only platformId is set.
    info.majorVersion = static_cast<uint32_t>(std::strtoul(u.release, &end, 10));
    if (end && *end == '.') info.minorVersion = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
    if (end && *end == '.') info.buildNumber = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
    for (const char* p = u.sysname; *p; ++p)
      info.csdVersion.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  }
  return info;
}

}  // namespace

OsVersionInfo getVersionInfo() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().version ? *state().version : systemVersion();
}

uint16_t getNativeProcessorArchitecture() {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (state().architecture) return *state().architecture;
#if defined(__x86_64__)
  return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
  return PROCESSOR_ARCHITECTURE_INTEL;
#else
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

uint32_t systemProcessorCount() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on error, so any count below 1 is reported as 1.
  return online < 1 ? 1u : static_cast<uint32_t>(online);
}

void getMemoryStatus(uint64_t* available, uint64_t* total) {
  struct sysinfo s;
  if (sysinfo(&s) != 0) {
    *available = *total = 0;
    return;
  }
  *available = static_cast<uint64_t>(s.freeram) * s.mem_unit;
  *total = static_cast<uint64_t>(s.totalram) * s.mem_unit;
}

bool cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  *eax = *ebx = *ecx = *edx = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid fails for a leaf above the processor's maximum, and the registers then stay zero
  // from the line above.
  if (!__get_cpuid(leaf, &a, &b, &c, &d)) return false;
  *eax = a;
  *ebx = b;
  *ecx = c;
  *edx = d;
  return true;
#else
  (void)leaf;
  return false;
#endif
}

void systemInfoSetVersion(const OsVersionInfo& info) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().version = info;
}

void systemInfoSetArchitecture(uint16_t architecture) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().architecture = architecture;
}

void systemInfoResetForTests() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().version.reset();
  state().architecture.reset();
}

}  // namespace platform
