// The input configuration in the profile file: reading a setting back and writing it.
#include "framework/input/velInputConfig.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "framework/core/velCore.h"
#include "framework/input/velInputConfigParts.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"

using namespace platform;

namespace {

constexpr const char16_t* kMappingSection = u"configInputPadButtonSetting";

void writeUnsigned(const char16_t* section, const char16_t* key, uint32_t value, const char16_t* path) {
  char16_t text[16];
  velTextFormat(text, 16, u"%u", value);
  writePrivateProfileString(section, key, text, path);
}

uint32_t readUnsigned(const char16_t* section, const char16_t* key, uint32_t def, const char16_t* path) {
  return getPrivateProfileInt(section, key, static_cast<int32_t>(def), path);
}

}  // namespace

// ---- Profile ----

bool loadSetting(VelInputPage* page, const char16_t* profilePath, const char16_t* section, bool warn) {
  const VelInputTypeList* types = page->types;
  VelInputSetting* s = page->setting;
  // The setting is reset to defaults first, so each return path below keeps defaults for whatever
  // it does not set.
  velInputSetDefaults(types, s);
  // Returning here leaves the remembered bindings untouched; they are cleared only below.
  if (!velInputGetDirectInput()) return false;
  char16_t key[48];
  // Keyboard.
  const uint32_t keyType = readUnsigned(section, u"inputKeyType", types->typeCount, profilePath);
  if (keyType < types->typeCount) {
    const VelInputType& type = types->types[keyType];
    s->keyboardType = keyType;
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
      if (i >= type.buttonCount) {
        s->keys[i] = 0;  // not a button of this type
        continue;
      }
      velTextFormat(key, 48, u"inputKey%u", i);
      const uint32_t code = readUnsigned(section, key, type.buttons[i].defaultKey, profilePath);
      // Stored values above 255 fall back to the button's default key.
      s->keys[i] = code > 255 ? type.buttons[i].defaultKey : code;
    }
  }
  // Remembered mappings, up to the first empty "guid%u". The section is read once: reading every
  // key from the file again would make a long list cost the square of its length.
  page->bindings.clear();
  char16_t text[128];
  const ProfileSection mappings(kMappingSection, profilePath);
  std::unordered_map<std::u16string, size_t> seen;  // identifier and type -> index in the bindings
  for (uint32_t k = 0;; ++k) {
    velTextFormat(key, 48, u"guid%u", k);
    mappings.getString(key, u"", text, 128);
    // The first empty identifier ends the list, so groups after a gap are never read.
    if (text[0] == 0) break;
    velTextFormat(key, 48, u"type%u", k);
    const uint32_t type = mappings.getInt(key, static_cast<int32_t>(types->typeCount));
    // A group with a missing or unknown type is skipped, but reading continues with the next
    // number.
    if (type >= types->typeCount) continue;
    uint32_t guid[4];
    velConfigGuidFromText(text, guid);
    uint32_t codes[16] = {}, flags[16] = {};
    for (uint32_t b = 0; b < types->types[type].buttonCount; ++b) {
      velTextFormat(key, 48, u"button%u_%u", k, b);
      const uint32_t code = mappings.getInt(key, 0);
      // Codes outside 1 to 60 become unbound, and their flags stay 0.
      codes[b] = (code >= 1 && code <= 60) ? code : 0;
      if (codes[b] == 0) continue;
      velTextFormat(key, 48, u"buttonFlag%u_%u", k, b);
      flags[b] = mappings.getInt(key, 0);
    }
    // A later group for the same pad and type replaces the codes of the earlier one.
    std::u16string pair;
    // Each 32-bit word is split into two 16-bit units, followed by the type, giving a fixed
    // nine-unit key, so different pad and type pairs cannot produce the same key.
    for (uint32_t word : guid) pair += {static_cast<char16_t>(word >> 16), static_cast<char16_t>(word)};
    pair += static_cast<char16_t>(type);
    const auto [at, added] = seen.emplace(pair, page->bindings.size());
    if (added) page->bindings.push_back(VelInputPadBinding{});
    VelInputPadBinding& binding = page->bindings[at->second];
    std::memcpy(binding.guid, guid, sizeof(binding.guid));
    binding.type = type;
    std::memcpy(binding.codes, codes, sizeof(binding.codes));
    std::memcpy(binding.flags, flags, sizeof(binding.flags));
  }
  // With no controller slots there is nothing that can fail.
  if (types->padCount == 0) return true;
  bool failed = false;
  for (uint32_t slot = 0; slot < types->padCount; ++slot) {
    velTextFormat(key, 48, u"inputPad%uInstance", slot);
    getPrivateProfileString(section, key, u"", text, 128, profilePath);
    // An empty identifier leaves the slot disabled and does not count as a failure.
    if (text[0] == 0) continue;
    uint32_t guid[4];
    velConfigGuidFromText(text, guid);
    velTextFormat(key, 48, u"inputPad%uType", slot);
    const uint32_t type = readUnsigned(section, key, types->typeCount, profilePath);
    // page->pads must already be filled: a slot fails when its type is out of range, its pad is
    // not attached now, or no mapping is remembered for that pad and type.
    const VelInputPadBinding* binding = type < types->typeCount && velInputPageFindPad(page, guid)
                                            ? velInputPageFindBinding(page, guid, type)
                                            : nullptr;
    if (!binding) {
      failed = true;
      continue;
    }
    s->padEnabled[slot] = 1;
    std::memcpy(s->padInstance[slot], guid, sizeof(guid));
    s->padType[slot] = type;
    std::memcpy(s->padCodes[slot], binding->codes, sizeof(binding->codes));
    std::memcpy(s->padFlags[slot], binding->flags, sizeof(binding->flags));
  }
  // Slots that were found stay enabled and the rest stay disabled; the warning is logged only when
  // asked for, and the result is false either way.
  if (failed) {
    if (warn)
      velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] 前回使用したコントローラが見つかりませんでした。",
                   "loadSetting");
    return false;
  }
  return true;
}

void velInputSaveSetting(const char16_t* profilePath, const char16_t* section, VelInputPage* page) {
  const VelInputSetting* s = page->setting;
  char16_t key[48];
  char16_t text[64];
  writeUnsigned(section, u"inputKeyType", s->keyboardType, profilePath);
  // All sixteen keys are written, including those beyond the keyboard type's buttons.
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
    velTextFormat(key, 48, u"inputKey%u", i);
    writeUnsigned(section, key, s->keys[i], profilePath);
  }
  uint32_t k = 0;
  for (const VelInputPadBinding& b : page->bindings) {
    velTextFormat(key, 48, u"guid%u", k);
    velConfigGuidToText(b.guid, text, 64);
    writePrivateProfileString(kMappingSection, key, text, profilePath);
    velTextFormat(key, 48, u"type%u", k);
    writeUnsigned(kMappingSection, key, b.type, profilePath);
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
      velTextFormat(key, 48, u"button%u_%u", k, i);
      writeUnsigned(kMappingSection, key, b.codes[i], profilePath);
      velTextFormat(key, 48, u"buttonFlag%u_%u", k, i);
      writeUnsigned(kMappingSection, key, b.flags[i], profilePath);
    }
    ++k;
  }
  // The empty identifier after the last group ends the list for the next load; groups left in the
  // file from a longer earlier list lie beyond it and are not read.
  velTextFormat(key, 48, u"guid%u", k);
  writePrivateProfileString(kMappingSection, key, u"", profilePath);
  // Every instance key is cleared first, so a disabled slot reads back as empty; its stale type
  // key is then ignored by the loader.
  for (uint32_t slot = 0; slot < VEL_INPUT_PADS; ++slot) {
    velTextFormat(key, 48, u"inputPad%uInstance", slot);
    writePrivateProfileString(section, key, u"", profilePath);
  }
  for (uint32_t slot = 0; slot < VEL_INPUT_PADS; ++slot) {
    // Only bit 0 of padEnabled marks a slot as in use.
    if (!(s->padEnabled[slot] & 1)) continue;
    velTextFormat(key, 48, u"inputPad%uInstance", slot);
    velConfigGuidToText(s->padInstance[slot], text, 64);
    writePrivateProfileString(section, key, text, profilePath);
    velTextFormat(key, 48, u"inputPad%uType", slot);
    writeUnsigned(section, key, s->padType[slot], profilePath);
  }
}
