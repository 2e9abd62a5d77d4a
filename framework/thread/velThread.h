// Threads and critical sections of the framework. velThreadCreate starts a thread with the priority
// index (0 highest, 1 above normal, 2 normal, 3 below normal, 4 lowest, 5 time critical); the start
// block comes from the core's thread-start pool, so velCoreInit must have run.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/Thread.h"

// Entry function in the thread-routine form: one pointer-sized argument, 32-bit result (the exit code).
using VelThreadEntry = uint32_t (*)(void* argument);

// Starts entry(argument). The handle goes to *slot (close it with platform::threadClose), or is
// closed at once when slot is null; the thread runs to completion either way. The stack size is a
// hint. Result VEL_OK, or VEL_CREATE_FAILED when the thread cannot be created.
int32_t velThreadCreate(platform::Thread** slot, VelThreadEntry entry, void* argument, int32_t priorityIndex,
                        uint32_t stackSize);

// Prepares a critical section in its storage (spin count 4096 on the original platform; the
// stand-in's sections need no set-up that can fail). Only for a section nobody uses: rebuilding one
// that a thread holds or waits on breaks it, so a section that outlives its module's teardown is
// initialised once.
void velCriticalSectionInit(platform::CriticalSection* section);
