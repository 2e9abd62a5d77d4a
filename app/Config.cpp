/*
 * Gathers the start-up settings and carries the lounge traffic. The command line is rebuilt from
 * the process arguments into one quoted text and cached, and configParseCommandLine turns it into
 * a mode and two pipe handles. Config::init checks those handles, reads "ver", runs the
 * configuration script with a context that points into this Config, may run the updater, shows the
 * settings dialog and names the window class. It returns true whenever the program must stop. The
 * lounge record calls work only after init has set lounge.
 */
#include "app/Config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppServices.h"
#include "app/ConfigScript.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/settings/velConfig.h"
#include "framework/text/velText.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/Pipe.h"

Config* gConfig = nullptr;

namespace {

// Cache for appGetCommandLine; gCommandLineSet tells a cached empty line apart from one not read
// yet.
std::u16string gCommandLine;
bool gCommandLineSet = false;

// Quotes one argument so that the tokenizer gives it back unchanged.
void appendQuoted(std::u16string& out, const std::u16string& arg) {
  if (!out.empty()) out += u' ';
  out += u'"';
  for (char16_t u : arg) {
    // Each of these four characters gets a backslash before it, so the argument a"b is written as
    // "a\"b".
    if (u == u'"' || u == u'\\' || u == u'\u201D' || u == u'\uFFE5') out += u'\\';
    out += u;
  }
  out += u'"';
}

std::u16string processCommandLine() {
  std::u16string line;
  // Linux keeps the arguments here separated by NUL bytes; if the file cannot be opened the line
  // stays empty.
  FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (!file) return line;
  std::string arg;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    // A NUL ends one argument, so two NULs in a row yield an empty argument written as a pair of
    // quotes.
    if (c == 0) {
      appendQuoted(line, platform::utf8ToUtf16(arg));
      arg.clear();
    } else {
      arg += static_cast<char>(c);
    }
  }
  // The last argument is kept even when no NUL follows it.
  if (!arg.empty()) appendQuoted(line, platform::utf8ToUtf16(arg));
  std::fclose(file);
  return line;
}

// An unsigned number with the C rules for the base; what does not parse counts as 0.
uint32_t parseHandle(const char16_t* token) {
  std::string text;
  for (const char16_t* p = token; *p; ++p) {
    // Any character above ASCII makes the whole token 0, since strtoul reads only bytes.
    if (*p > 0x7F) return 0;
    text += static_cast<char>(*p);
  }
  // Base 0 follows the C prefixes: "0x20" gives 32, "010" gives 8 and "12" gives 12.
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

constexpr uint32_t kTokenSize = 129;

// Reads the next token; false at the end of the line.
bool nextToken(const char16_t*& p, char16_t* token, bool keyMode) {
  p = velTextSkipSpace(p);
  if (*p == 0) return false;
  p = velTextReadToken(p, nullptr, token, kTokenSize, keyMode);
  return true;
}

}  // namespace

const char16_t* appGetCommandLine() {
  // Read once on first use; the returned pointer stays valid until appSetCommandLine changes the
  // cached text.
  if (!gCommandLineSet) {
    gCommandLine = processCommandLine();
    gCommandLineSet = true;
  }
  return gCommandLine.c_str();
}

void appSetCommandLine(const char16_t* commandLine) {
  if (commandLine) {
    gCommandLine = commandLine;
    gCommandLineSet = true;
  } else {
    // Clearing the flag makes the next appGetCommandLine read the process's arguments again.
    gCommandLine.clear();
    gCommandLineSet = false;
  }
}

ConfigCommandLine configParseCommandLine(const char16_t* commandLine) {
  ConfigCommandLine result{Config::kModeNormal, 0, 0};
  char16_t token[kTokenSize];
  const char16_t* p = commandLine ? commandLine : u"";
  // Every token is compared with the options, the program name too. A later option overrides the
  // mode set by an earlier one, so "--lounge 1 2 --config" ends with kModeConfig while handles 1
  // and 2 stay set, which init rejects.
  while (nextToken(p, token, true)) {
    // "option = value": the value after the equals sign is read and dropped.
    const char16_t* q = velTextSkipSpace(p);
    if (*q == u'=' || *q == u'\uFF1D') {
      p = q + 1;
      char16_t ignored[kTokenSize];
      nextToken(p, ignored, false);
    }
    bool handles = false;
    if (velTextIsEqual(token, u"--adjuster")) {
      result.mode = Config::kModeAdjuster;
      handles = true;
    } else if (velTextIsEqual(token, u"--config")) {
      result.mode = Config::kModeConfig;
    } else if (velTextIsEqual(token, u"--lounge")) {
      result.mode = Config::kModeLounge;
      handles = true;
    } else if (velTextIsEqual(token, u"--netconfig")) {
      result.mode = Config::kModeNetConfig;
    } else if (velTextIsEqual(token, u"--netconfigcheck")) {
      result.mode = Config::kModeNetConfigCheck;
    }
    // Only --adjuster and --lounge take the next two tokens as the read and write handles.
    // "--lounge 12 0x20" gives readPipe 12 and writePipe 32; a missing token leaves its handle 0.
    if (handles) {
      char16_t value[kTokenSize];
      if (nextToken(p, value, false)) {
        result.readPipe = parseHandle(value);
        if (nextToken(p, value, false)) result.writePipe = parseHandle(value);
      }
    }
  }
  return result;
}

Config::Config() {}

bool Config::init() {
  // 1-2. Command line and the pipe handles.
  ConfigCommandLine line = configParseCommandLine(appGetCommandLine());
  mode = line.mode;
  loungeReadPipe = line.readPipe;
  loungeWritePipe = line.writePipe;
  // Returning true here ends the program with exitCode still 1.
  if (mode == kModeAdjuster || mode == kModeLounge) {
    if (loungeReadPipe == 0 || loungeWritePipe == 0) {
      velLogPrintf(VEL_LOG_WARNING,
                   u"Warning: [%s] \"%ls\" needs the two pipe handles of the program that starts it "
                   u"(%ls READ WRITE, both not 0).",
                   "Config::init", mode == kModeLounge ? u"--lounge" : u"--adjuster",
                   mode == kModeLounge ? u"--lounge" : u"--adjuster");
      return true;
    }
    // An adjuster start keeps its handles but leaves lounge false, so the lounge record calls do
    // nothing there.
    lounge = mode == kModeLounge;
  } else if (loungeReadPipe != 0 || loungeWritePipe != 0) {
    velLogPrintf(VEL_LOG_WARNING,
                 u"Warning: [%s] pipe handles are taken only after \"--adjuster\" or \"--lounge\".",
                 "Config::init");
    return true;
  }

  // 3. Version file, beside the program, never from the packs.
  VelFile* file = velFileOpen(VEL_FILE_MODE_DISK, u"ver", 0);
  if (!file) velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", u"ver");
  // The version is the first four bytes of "ver"; a failed read is logged at error level.
  uint32_t version = 0;
  if (velFileReadU32(file, &version) < 0) {
    std::u16string name = velFileGetName(file);
    velFileClose(file);
    velLogPrintf(VEL_LOG_ERROR,
                 u"Error: [%s] ファイル操作でエラーが発生しました。 \"%ls\": the version file is shorter "
                 u"than 4 bytes.",
                 "File::readU32", name.c_str());
  }
  gameVersion = version;
  velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] game version is \"%u\"", "Config::init", gameVersion);
  velFileClose(file);

  // 4. Configuration script.
  ConfigScriptContext context;
  // Must come before configRunScript: it resets the context and points gameId, titleSimple and
  // title at this Config, so the script's natives write straight into it.
  configScriptContextInit(&context, this);
  configRunScript(&context);

  // 5. Start-up version check.
  if (mode == kModeNormal && context.updaterServer[0] && context.updaterPort > 0 && context.updaterPath[0]) {
    AppNetwork* network = appServices().network;
    if (network && !network->runUpdater(context.updaterServer, context.updaterPort, context.updaterPath,
                                        gameVersion, titleSimple)) {
      return true;
    }
  }

  // 6-7. Settings dialog and the device checks.
  if (!configShowSettings(this, &context)) return true;

  // 8. Window class name; the second-instance lookup uses it too.
  char16_t className[144];
  // The 16-character prefix plus the 16-element name array fits within the 144-element buffer.
  velTextFormat(className, 144, u"TALVERIN_ENGINE_%ls", context.windowClassName);
  velMswWindowSetClassName(className);

  // 9. Configuration-only modes end here.
  // A configuration-only start whose settings could not be written (the warning names the file) failed.
  if (mode == kModeConfig || mode == kModeNetConfig || mode == kModeNetConfigCheck) {
    // Only these three modes set exitCode here: 0 when the settings were written, 1 otherwise.
    exitCode = velMswConfigSettingsWritten() ? 0 : 1;
    return true;
  }
  return false;
}

bool Config::readLoungeData(uint8_t* record) {
  if (!lounge) return false;
  uint32_t waiting = 0;
  // The waiting byte count is checked first, so a record still arriving stays in the pipe for a
  // later call instead of being read in part.
  if (!platform::pipeBytesAvailable(loungeReadPipe, &waiting)) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ラウンジとの通信エラー", "Config::readLoungeData");
    return false;
  }
  if (waiting < kLoungeRecordSize) return false;
  if (!platform::pipeRead(loungeReadPipe, record, kLoungeRecordSize)) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ラウンジとの通信エラー", "Config::readLoungeData");
    return false;
  }
  return true;
}

bool Config::writeLoungeData(uint32_t kind) {
  if (!lounge) return false;
  uint8_t record[kLoungeRecordSize] = {};
  // The lounge record is raw memory, least significant byte first.
  record[0] = static_cast<uint8_t>(kind);
  record[1] = static_cast<uint8_t>(kind >> 8);
  record[2] = static_cast<uint8_t>(kind >> 16);
  record[3] = static_cast<uint8_t>(kind >> 24);
  if (!platform::pipeWrite(loungeWritePipe, record, kLoungeRecordSize)) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ラウンジとの通信エラー", "Config::writeLoungeData");
    return false;
  }
  return true;
}
