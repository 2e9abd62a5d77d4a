// What the program learns before its window exists: the start mode and the lounge pipe handles from
// the command line, the game version from "ver", the names from "sys/config", and the video and
// input settings kept by the settings dialog. Config also holds the process exit code (1 until the
// engine loop ends normally or a configuration-only start completes).
#pragma once

#include <cstdint>

#include "app/AppSettings.h"

class Config {
 public:
  // Start modes from the command line.
  enum Mode : int32_t {
    kModeNormal = 0,
    kModeConfig = 1,          // "--config"
    kModeAdjuster = 2,        // "--adjuster" <read> <write>
    kModeLounge = 3,          // "--lounge" <read> <write>
    kModeNetConfig = 4,       // "--netconfig"
    kModeNetConfigCheck = 5,  // "--netconfigcheck"
  };
  static constexpr uint32_t kLoungeRecordSize = 276;

  Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // True when the program must end now.
  bool init();

  // One lounge record: false without the lounge or with fewer than 276 bytes waiting.
  bool readLoungeData(uint8_t* record);
  // One record of the given kind (the rest zero): false without the lounge.
  bool writeLoungeData(uint32_t kind);

  int32_t exitCode = 1;
  bool lounge = false;
  uint32_t loungeReadPipe = 0;
  uint32_t loungeWritePipe = 0;
  int32_t gameId = -1;
  uint32_t gameVersion = 0xFFFFFFFFu;
  char16_t titleSimple[32] = {};
  char16_t title[32] = {};
  AppSettings settings = {};
  int32_t resourceSizeMode = 1;
  int32_t mode = kModeNormal;  // kept for the settings section of later reads
};

// The command line the process was started with, in the quoted form of one text (program first).
const char16_t* appGetCommandLine();
// Replaces it (tests and the entry point); null restores the process's own.
void appSetCommandLine(const char16_t* commandLine);

// Result of reading the options; handles are 0 when absent.
struct ConfigCommandLine {
  int32_t mode;
  uint32_t readPipe;
  uint32_t writePipe;
};
ConfigCommandLine configParseCommandLine(const char16_t* commandLine);

// The global Config, null outside appInit .. appTerm.
extern Config* gConfig;
