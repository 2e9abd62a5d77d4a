// Registry stand-in: the per-user string values the program reads (the proxy setting of the
// Internet Settings key). Linux has no registry, so a value exists only when the platform or a test
// has set it; by default every lookup finds nothing. Safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr const char16_t* kInternetSettingsKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// RegOpenKeyExW(HKEY_CURRENT_USER, key) + RegQueryValueExW(name) of a string value: true with the
// value copied (cut to the capacity in bytes, terminated), false when the key or value is missing.
bool registryReadUserString(const char16_t* key, const char16_t* name, char16_t* out, uint32_t capacityBytes);

// ---- Test controls ----
// Sets (value non-null) or removes a per-user string value.
void registrySetUserString(const char16_t* key, const char16_t* name, const char16_t* value);
void registryResetForTests();

}  // namespace platform
