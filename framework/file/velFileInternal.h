// Path state owned by the file layer, shared with the path operations. Private to the framework.
#pragma once

#include "platform/CriticalSection.h"

platform::CriticalSection* velFileGetLockInternal();
// The program folder in framework form with a trailing '/', or "" before the file layer's init.
const char16_t* velFileProgramFolder();
// The application sub-folder with a trailing '/', or null.
const char16_t* velFileAppDir();
void velFileSetAppDirInternal(char16_t* ownedName);
// The next allocation the layer makes under its lock fails, as an exhausted heap would.
void velFileFailNextAllocationForTests();
