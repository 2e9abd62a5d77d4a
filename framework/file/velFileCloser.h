// Closes a framework file when the scope ends, also when a fatal log unwinds it.
#pragma once

#include "framework/file/velFile.h"

class VelFileCloser {
 public:
  explicit VelFileCloser(VelFile* file) : file_(file) {}
  ~VelFileCloser() { velFileClose(file_); }
  VelFileCloser(const VelFileCloser&) = delete;
  VelFileCloser& operator=(const VelFileCloser&) = delete;

 private:
  VelFile* file_;
};
