// The executable: fills the application core's services with the subsystems above it, then runs
// the base library's entry sequence, which calls AppMain.
#include "app/AppServices.h"
#include "app/BasicEngine.h"
#include "audio/BgmPlayer.h"
#include "base/WinMain.h"
#include "battle/TvEngine.h"
#include "map/QmEngine.h"
#include "net/Net.h"
#include "renderer/Render3dService.h"
#include "sprite/SpriteServices.h"

int main(int argc, char** argv) {
  AppServices& services = appServices();
  services.basicEngine = basicEngineCreate;
  spriteRegisterServices(services);
  render3dRegisterServices(services);
  audioRegisterServices(services);
  netRegisterServices(services);
  battleRegisterServices(services);
  mapRegisterServices(services);
  return kosm::DMain(argc, argv);
}
