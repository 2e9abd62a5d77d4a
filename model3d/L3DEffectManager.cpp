/*
 * Defines the manager's per-frame step entry and its stop-all entry.
 */
#include "model3d/L3DEffectManager.h"

uint32_t L3DEffectManager::Task() { return 0; }

void L3DEffectManager::StopAll() {}
