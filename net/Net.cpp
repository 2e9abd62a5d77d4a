#include "net/Net.h"

#include "app/AppServices.h"
#include "net/relay/RelayNatives.h"
#include "net/updater/Updater.h"

namespace {

class NetworkStandIn : public AppNetwork {
 public:
  Net* createNet(System*) override { return nullptr; }
  bool runUpdater(const char16_t* server, int32_t port, const char16_t* path, uint32_t gameVersion,
                  const char16_t* title) override {
    UpdaterRecord record;
    const bool goOn = Updater::run(&record, server, port, path, gameVersion, title);
    updaterRelease(&record);
    return goOn;
  }
  void registerRelayNatives(ScriptObject& environment) override { ::registerRelayNatives(environment); }
  void relayUpdate() override { relayUpdateCurrent(); }
  void relayClearObjects() override { relayClearCurrentObjects(); }
  void relayDestroy() override { relayDestroyCurrent(); }
};

NetworkStandIn gNetwork;

}  // namespace

void netRegisterServices(AppServices& services) { services.network = &gNetwork; }
