// kosm::DObject: the root of the base library's classes. Its only operation is the virtual
// destructor, so any object can be destroyed through a base pointer.
#pragma once

namespace kosm {

class DObject {
 public:
  constexpr DObject() noexcept = default;
  virtual ~DObject() = default;
};

}  // namespace kosm
