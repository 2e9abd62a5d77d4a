// mkmap: writes the demo map's data with the map, model and effect writers, so no binary is kept in
// the sources.
//
//   mkmap <map engine folder>
//
// Below the folder it writes the map "demo" (map/demo/): two pieces, "lower" (a floor, a ramp up to
// x = 16, a wall and a ceiling) and "upper" (a plateau at height 4 with a wall, placed at x = 16 by
// the map's script), whose land joins along the ramp's top edge; the draw object "demo" with one
// layer ("demo_layer0": tiles on the floor) and clear water ("demo_waterC": a pool beside the floor);
// the draw object "pond" with its water surface ("pond_water");
// the effect definition and data (effect/effdef.dat, effect/effdata.dat), the decal picture
// (sys/stain.bmp and its alpha sys/stain_a.bmp) and the objects' shadow (sys/shadow.bmp and
// sys/shadow_a.bmp); and the objects' models beside their scripts:
// object/player/player.dgo, object/prop/prop.dgo, object/turret/turret.dgo, the turret's
// object/turret/shot.dgo, and the lift's and the door's models with their collision maps'
// (object/lift/lift.dgo and lift_coll.dgo, object/door/door.dgo and door_coll.dgo). The plateau of
// the upper piece leaves a shaft for the lift. A run that fails leaves nothing new behind and no file
// that was there changed. The data itself is built in DemoMap.h and DemoObjects.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "model3d/tests/EffectWriter.h"
#include "tools/common/ToolFiles.h"
#include "tools/mkmap/DemoMap.h"
#include "tools/mkmap/DemoObjects.h"

namespace {

namespace fs = std::filesystem;
using namespace demomap;

constexpr const char* kUsage =
    "usage: mkmap <map engine folder>\n"
    "  writes the demo map below the folder (made when missing): map/demo/ (the pieces lower.caym and\n"
    "  upper.caym, the draw object demo.dgo with demo_layer0.dgo and demo_waterC.dgo, the draw object\n"
    "  pond.dgo with pond_water.dgo), effect/effdef.dat, effect/effdata.dat, sys/stain.bmp and\n"
    "  sys/stain_a.bmp, sys/shadow.bmp and sys/shadow_a.bmp, and the objects' models\n"
    "  object/player/player.dgo, object/prop/prop.dgo, object/turret/turret.dgo, object/turret/shot.dgo,\n"
    "  object/lift/lift.dgo, object/lift/lift_coll.dgo, object/door/door.dgo and object/door/door_coll.dgo\n"
    "exit status: 0 written, 1 a folder cannot be made or a file written (nothing new is left behind),\n"
    "             2 wrong arguments or a file named as the folder\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::cerr << "mkmap: unknown option " << argv[i] << "\n" << kUsage;
      return 2;
    }
  }
  if (argc != 2) {
    std::cerr << "mkmap: expected one folder\n" << kUsage;
    return 2;
  }
  // A file named as the folder is the mistake to name, before anything is made below it.
  struct stat info;
  if (::stat(argv[1], &info) == 0 && !S_ISDIR(info.st_mode)) {
    std::cerr << "mkmap: " << argv[1] << " is a file, not a folder; name the folder to write the map into\n";
    return 2;
  }
  // What this run has made, taken back when a later file fails; the files go in place once all are
  // written.
  tools::MadeByRun made;
  const auto writeFile = [&made](const fs::path& path, const std::string& bytes) {
    std::string error;
    if (made.placeFile(path.string(), bytes, error)) return true;
    std::cerr << "mkmap: " << error << "\n";
    return false;
  };
  const fs::path root = argv[1];
  std::string error;
  if (!made.makeFolders(root.string(), error)) {
    std::cerr << "mkmap: cannot make the folder " << root.string() << ": " << error << "\n";
    made.undo();
    return 1;
  }
  const fs::path map = root / "map" / "demo";
  const bool ok =
      writeFile(map / "lower.caym", lowerPiece().bytes()) &&
      writeFile(map / "upper.caym", upperPiece().bytes()) && writeFile(map / "demo.dgo", mainModel()) &&
      writeFile(map / "demo_layer0.dgo", layerModel()) && writeFile(map / "demo_waterC.dgo", waterModel()) &&
      writeFile(map / "pond.dgo", pondModel()) && writeFile(map / "pond_water.dgo", pondWaterModel()) &&
      writeFile(root / "effect" / "effdef.dat", effectwriter::simpleDefinition().masked()) &&
      writeFile(root / "effect" / "effdata.dat", effectwriter::simpleData().masked()) &&
      writeFile(root / "sys" / "stain.bmp", stainBitmap(false)) &&
      writeFile(root / "sys" / "stain_a.bmp", stainBitmap(true)) &&
      writeFile(root / "sys" / "shadow.bmp", shadowBitmap(false)) &&
      writeFile(root / "sys" / "shadow_a.bmp", shadowBitmap(true)) &&
      writeFile(root / "object" / "player" / "player.dgo", playerModel()) &&
      writeFile(root / "object" / "prop" / "prop.dgo", propModel()) &&
      writeFile(root / "object" / "turret" / "turret.dgo", turretModel()) &&
      writeFile(root / "object" / "turret" / "shot.dgo", shotModel()) &&
      writeFile(root / "object" / "lift" / "lift.dgo", liftModel(false)) &&
      writeFile(root / "object" / "lift" / "lift_coll.dgo", liftModel(true)) &&
      writeFile(root / "object" / "door" / "door.dgo", doorModel(false)) &&
      writeFile(root / "object" / "door" / "door_coll.dgo", doorModel(true));
  if (ok && made.putInPlace(error)) return 0;
  if (ok) std::cerr << "mkmap: " << error << "\n";
  made.undo();
  return 1;
}
