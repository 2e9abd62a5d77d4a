/*
 * Supplies the single count-block pool that every rcptr allocates from.
 */
#include "base/rcptr.h"

namespace kosm {

DRefCountPool& GetRefCountPool() {
  static DRefCountPool* pool = new DRefCountPool(4096, sizeof(DRefCount));
  return *pool;
}

}  // namespace kosm
