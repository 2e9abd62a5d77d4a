// System-information stand-in: the operating-system version record, the native processor
// architecture, the physical memory status and the processor's CPUID leaves.
//
// The version record is injectable. By default it describes the running system honestly: platform id
// kPlatformOther (neither of the Windows families), the kernel release's numbers and the system's name
// as the service-pack text; so the settings report names it "unknown".
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1, VER_PLATFORM_WIN32_NT = 2, kPlatformOther = 0x100;
constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0, PROCESSOR_ARCHITECTURE_IA64 = 6,
                   PROCESSOR_ARCHITECTURE_AMD64 = 9, PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct OsVersionInfo {
  uint32_t majorVersion = 0, minorVersion = 0, buildNumber = 0, platformId = 0;
  std::u16string csdVersion;  // the service-pack text
  uint16_t servicePackMajor = 0, servicePackMinor = 0;
  uint16_t suiteMask = 0;
  uint8_t productType = 0;
};

OsVersionInfo getVersionInfo();
uint16_t getNativeProcessorArchitecture();
// The number of processors the system has online (the count GetSystemInfo reports), at least 1. It
// counts the machine's processors, whatever CPU mask the process runs under.
uint32_t systemProcessorCount();
// Available and total physical memory in bytes.
void getMemoryStatus(uint64_t* available, uint64_t* total);
// CPUID: false (registers zero) when the processor has no such leaf or no CPUID at all.
bool cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

// ---- Test controls ----
void systemInfoSetVersion(const OsVersionInfo& info);
void systemInfoSetArchitecture(uint16_t architecture);
void systemInfoResetForTests();

}  // namespace platform
