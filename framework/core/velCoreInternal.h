// Set-up and teardown steps that velCoreInit and velCoreTerm run in other modules. Private to the
// framework.
#pragma once

void velTextScratchInit();
void velTextScratchTerm();
void velThreadStartPoolInit();
void velThreadStartPoolTerm();
void velThreadPinMainThread();
void velFileInit();
void velFileTerm();
