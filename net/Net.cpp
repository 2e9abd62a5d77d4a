#include "net/Net.h"

#include "app/AppServices.h"
#include "net/session/NetCreate.h"

namespace {

class NetworkStandIn : public AppNetwork {
 public:
  Net* createNet(System* system) override { return netCreate(system); }
  bool runUpdater(const char16_t*, int32_t, const char16_t*, uint32_t, const char16_t*) override {
    return true;
  }
  void registerRelayNatives(ScriptObject&) override {}
  void relayUpdate() override {}
  void relayClearObjects() override {}
  void relayDestroy() override {}
};

NetworkStandIn gNetwork;

}  // namespace

void netRegisterServices(AppServices& services) { services.network = &gNetwork; }
