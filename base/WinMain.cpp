#include "base/WinMain.h"

#include <clocale>
#include <new>
#include <string>
#include <vector>

#include "base/DData.h"
#include "base/DImagePixel.h"
#include "base/DMathTable.h"
#include "base/DimgFile.h"

namespace {

// Out of memory is the standard exception with the platform's message.
class DBadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

void onOutOfMemory() { throw DBadAllocation(); }

}  // namespace

int WinMain(kosm::HINSTANCE instance, kosm::HINSTANCE, char*, int) {
  // The multibyte code page is fixed to Shift-JIS by the code-page layer, independent of the C
  // locale; the C library keeps the "C" locale so that number formatting never depends on the
  // environment.
  std::setlocale(LC_ALL, "C");
  std::set_new_handler(onOutOfMemory);
  kosm::DInitSinTable();
  kosm::DInitSqrtTable();
  kosm::DimgInitYCrCbTables();
  kosm::_DSusieInit();

  int exitCode = 0;
  {
    kosm::DApplication application;
    if (application.Initialize(instance)) {
      kosm::gApplication = &application;
      exitCode = AppMain();
    }
    kosm::gApplication = nullptr;  // never left pointing at a destroyed object
  }
  kosm::gDebug.out.Close();
  kosm::gDebug.enabled = false;
  kosm::_DSusieTerm();
  return exitCode;
}

namespace kosm {

namespace {
// Linux has no module handles: the instance only needs to be a stable, distinct value.
char moduleInstance;
constexpr int kShowDefault = 10;
}  // namespace

int DMain(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    const std::string argument = argv[i] != nullptr ? argv[i] : "";
    if (argument.empty() || argument.find_first_of(" \t\"") != std::string::npos) {
      line += '"';
      for (char c : argument) {
        if (c == '"') line += '\\';
        line += c;
      }
      line += '"';
    } else {
      line += argument;
    }
  }
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  return WinMain(reinterpret_cast<HINSTANCE>(&moduleInstance), nullptr, commandLine.data(), kShowDefault);
}

}  // namespace kosm
