/*
 * Adapts network play to the AppNetwork interface that the application core calls. One static
 * Network object forwards session creation, the start-up updater and the relay calls to their free
 * functions, and netRegisterServices points the services table at that object.
 */
#include "net/Net.h"

#include "app/AppServices.h"
#include "net/relay/RelayNatives.h"
#include "net/session/NetCreate.h"
#include "net/updater/Updater.h"

namespace {

class Network : public AppNetwork {
 public:
  Net* createNet(System* system) override { return netCreate(system); }
  bool runUpdater(const char16_t* server, int32_t port, const char16_t* path, uint32_t gameVersion,
                  const char16_t* title) override {
    UpdaterRecord record;
    const bool goOn = Updater::run(&record, server, port, path, gameVersion, title);
    // The record is released on every path once Updater::run returns, so only its yes-or-no answer
    // leaves the method.
    updaterRelease(&record);
    return goOn;
  }
  void registerRelayNatives(ScriptObject& environment) override { ::registerRelayNatives(environment); }
  void relayUpdate() override { relayUpdateCurrent(); }
  void relayClearObjects() override { relayClearCurrentObjects(); }
  void relayDestroy() override { relayDestroyCurrent(); }
};

Network gNetwork;

}  // namespace

void netRegisterServices(AppServices& services) { services.network = &gNetwork; }
