// kosm::DExcept: the base library's exception, carrying a message of at most 255 characters in a
// 256-byte field. kosm::DExceptFile is what streams, the archive and the image loaders throw and
// catch for read and write errors. Thrown by value, caught by reference.
#pragma once

#include "base/DObject.h"
#include "base/rcptr.h"

namespace kosm {

class DExcept : public DObject {
 public:
  // Copies the text up to 255 characters, always terminated; a null text gives an empty message.
  explicit DExcept(const rcptr<char>& text);
  DExcept(const DExcept& other);
  DExcept& operator=(const DExcept& other);
  ~DExcept() override = default;

  const char* GetMessage() const { return message; }

 private:
  char message[256];
};

class DExceptFile : public DExcept {
 public:
  DExceptFile();
};

}  // namespace kosm
