// Userdata: a block of host memory with a type tag, an optional delegate and a release hook.
#pragma once

#include "squirrel/sqobject.h"

struct SQUserData : public SQDelegable {
  static SQUserData* Create(SQSharedState* ss, SQInteger size);
  ~SQUserData() override;
  void Release() override;
  void Finalize() override { ClearDelegate(); }
  void Mark(SQCollector& c) override;
  SQInteger _size = 0;
  SQRELEASEHOOK _hook = nullptr;
  SQUserPointer _typetag = nullptr;
  unsigned char* _val = nullptr;

 private:
  explicit SQUserData(SQSharedState* ss) : SQDelegable(ss) {}
};
