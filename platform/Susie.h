// Image plug-in stand-in. Plug-ins are Windows DLLs with the extension "spi" and are never loaded
// here: by default no plug-in file is found beside the program. A test registers an in-process
// plug-in (its exported functions as function pointers) under a file name; the loader then finds,
// loads, looks up and frees it as it would a DLL in the program's folder.
//
// Also the local-memory handles (LocalAlloc, LocalLock, LocalSize, LocalFree) through which a
// plug-in hands its picture to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using HLOCAL = void*;
// Zero-filled memory of the given size; null for size 0 or when memory runs out.
HLOCAL localAlloc(size_t bytes);
void* localLock(HLOCAL handle);
bool localUnlock(HLOCAL handle);
size_t localSize(HLOCAL handle);
// Null on success (the handle is gone), the handle itself when it is not a live handle.
HLOCAL localFree(HLOCAL handle);
size_t localLiveHandles();

// The plug-in exports (32-bit ints as in the plug-in interface; pointers are native).
using SusieGetPluginInfoProc = int32_t (*)(int32_t infoNumber, char* buffer, int32_t bufferLength);
using SusieIsSupportedProc = int32_t (*)(const char* fileName, const void* header);
using SusieGetPictureInfoProc = int32_t (*)(const char* data, int32_t length, uint32_t flag, void* info);
using SusieProgressProc = int32_t (*)(int32_t step, int32_t total, int32_t user);
using SusieGetPictureProc = int32_t (*)(const char* data, int32_t length, uint32_t flag, HLOCAL* info,
                                        HLOCAL* bits, SusieProgressProc progress, int32_t user);

struct SusieExports {
  SusieGetPluginInfoProc getPluginInfo = nullptr;  // null: not exported
  SusieIsSupportedProc isSupported = nullptr;
  SusieGetPictureInfoProc getPictureInfo = nullptr;
  SusieGetPictureProc getPicture = nullptr;
};

struct SusieModule__;
using SusieModule = SusieModule__*;
using SusieProc = void (*)();

// A plug-in file in the program's folder; `loads` false makes it a file that is not a loadable DLL.
void susieRegister(const std::string& fileName, const SusieExports& exports, bool loads = true);
// Forgets every registered plug-in (loaded modules stay valid until freed).
void susieResetForTests();

// The plug-in files of a folder (FindFirstFileA/FindNextFileA with "*.spi"), in registration order.
std::vector<std::string> susieFindFiles(std::string_view folder);
// LoadLibraryA by path: the registered plug-in whose name is the path's last component; null when
// there is none or it does not load.
SusieModule susieLoadLibrary(std::string_view path);
// GetProcAddress: "GetPluginInfo", "IsSupported", "GetPictureInfo" or "GetPicture"; null when absent.
SusieProc susieGetProcAddress(SusieModule module, const char* name);
bool susieFreeLibrary(SusieModule module);
size_t susieLoadedModules();

}  // namespace platform
