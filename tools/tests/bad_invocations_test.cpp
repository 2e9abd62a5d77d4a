// The command-line tools run the way a user meets them: wrong arguments, folders where files belong,
// sources in other encodings, files outside the pack's base folder, outputs that cannot be written.
// Each invocation is refused with its documented exit status and a message that names the problem (and
// the system's reason when a write fails); none may end in an uncaught exception (status 134) or leave a
// file it should not have written, and one that fails leaves no file or folder behind. A write that fails
// leaves every output that was there before as it was.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Invocation {
  const char* name;               // test name
  const char* tool;               // path of the binary
  std::vector<std::string> args;  // run in a fresh folder holding the fixture files
  int status;                     // expected exit status
  const char* err;                // POSIX extended expression the standard error must contain
  const char* out = "";           // and the standard output
  const char* absent = "";        // a file the run must not create
  const char* present = "";       // a file the run must create
};

// Test output names the case, not the bytes of the struct.
void PrintTo(const Invocation& c, std::ostream* os) { *os << c.name; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every file and folder below `dir`, by its path relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    paths.insert(entry.path().lexically_relative(dir).string());
  return paths;
}

// Runs `tool args` in `dir` with the standard streams in files; the exit status, or 128 + the signal.
// `fileLimit` is the largest file the run may write (as RLIMIT_FSIZE; a write beyond it fails with EFBIG).
int run(const fs::path& dir, const std::string& tool, const std::vector<std::string>& args, std::string& out,
        std::string& err, rlim_t fileLimit = RLIM_INFINITY) {
  const fs::path outFile = dir / ".stdout", errFile = dir / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (fileLimit != RLIM_INFINITY) {
      const rlimit limit = {fileLimit, fileLimit};
      if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
    }
    const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(121);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(122);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  out = readFile(outFile);
  err = readFile(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kSource = "print(\"hi\");\n";

// A new empty folder of the test's own, or an empty path when none can be made.
fs::path scratchFolder() {
  char pattern[] = "/tmp/talverin-tools-XXXXXX";
  return mkdtemp(pattern) != nullptr ? fs::path(pattern) : fs::path();
}

class BadInvocation : public ::testing::TestWithParam<Invocation> {
 protected:
  void SetUp() override {
    dir_ = scratchFolder();
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "dir");
    fs::create_directories(dir_ / "base" / "sub");
    writeFile(dir_ / "a.nut", kSource);
    fs::create_symlink("a.nut", dir_ / "link.nut");
    writeFile(dir_ / "expected.out", "hi");
    writeFile(dir_ / "outside.txt", "outside");
    writeFile(dir_ / "base" / "f.txt", "inside");
    writeFile(dir_ / "base" / "sub" / "g.txt", "below");
    using namespace std::string_literals;
    // "print(1)" in the encodings an editor may save it in.
    writeFile(dir_ / "utf8bom.nut", "\xEF\xBB\xBFprint(\"\xE3\x81\x82\");\n"s);
    writeFile(dir_ / "u16le_bom.nut", "\xFF\xFEp\0r\0i\0n\0t\0(\0\x31\0)\0"s);
    writeFile(dir_ / "u16be_bom.nut", "\xFE\xFF\0p\0r\0i\0n\0t\0(\0\x31\0)"s);
    writeFile(dir_ / "u16le.nut", "p\0r\0i\0n\0t\0(\0\x31\0)\0"s);
    writeFile(dir_ / "u16be.nut", "\0p\0r\0i\0n\0t\0(\0\x31\0)"s);
    writeFile(dir_ / "u32le_bom.nut", "\xFF\xFE\0\0p\0\0\0"s);
    // print("あい") in Shift-JIS and in EUC-JP, print("café") in Windows-1252, and binary bytes.
    writeFile(dir_ / "sjis.nut", "print(\"\x82\xA0\x82\xA2\");\n"s);
    writeFile(dir_ / "eucjp.nut", "print(\"\xA4\xA2\xA4\xA4\");\n"s);
    writeFile(dir_ / "latin1.nut", "print(\"caf\xE9\");\n"s);
    writeFile(dir_ / "binary.nut", "RIQS\x01\0\0\0\x08\0\0\0\0\0\0\0\x02\x03"s);
    // A script whose error nothing catches.
    writeFile(dir_ / "throw.nut", "print(\"before\\n\");\nthrow \"boom\";\n");
    // Folders where a generator's last files belong, so that its run fails after writing the rest.
    fs::create_directories(dir_ / "fx" / "coin.wav");
    fs::create_directories(dir_ / "bt" / "system" / "tips" / "coin.dgo");
    fs::create_directories(dir_ / "mp" / "object" / "door" / "door_coll.dgo");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(BadInvocation, ExitStatusAndMessage) {
  const Invocation& c = GetParam();
  const std::set<std::string> before = tree(dir_);
  std::string out, err;
  const int status = run(dir_, c.tool, c.args, out, err);
  EXPECT_EQ(status, c.status) << "stderr: " << err;
  // POSIX extended expressions: '.' matches a line end too.
  EXPECT_THAT(err, ::testing::ContainsRegex(c.err));
  EXPECT_THAT(out, ::testing::ContainsRegex(c.out));
  if (*c.err == '\0') {
    EXPECT_EQ(err, "");
  }
  if (*c.absent) {
    EXPECT_FALSE(fs::exists(dir_ / c.absent)) << c.absent << " was written";
  }
  if (*c.present) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / c.present)) << c.present << " was not written";
  }
  EXPECT_EQ(readFile(dir_ / "a.nut"), kSource) << "the source was changed";
  if (c.status != 0) {
    EXPECT_EQ(tree(dir_), before) << "a failed run left files or folders behind";
  }
}

constexpr const char* kSqc = TALVERIN_SQC;
constexpr const char* kMkpack = TALVERIN_MKPACK;
constexpr const char* kSqrun = TALVERIN_SQRUN;
constexpr const char* kMkaudio = TALVERIN_MKAUDIO;
constexpr const char* kMkmap = TALVERIN_MKMAP;
constexpr const char* kMkbattle = TALVERIN_MKBATTLE;

const Invocation kInvocations[] = {
    // Help: exit 0 with the usage on standard output, for every tool.
    {"SqcHelp", kSqc, {"--help"}, 0, "", "^usage: sqc .*exit status"},
    {"MkpackHelp", kMkpack, {"--help"}, 0, "", "^usage: mkpack .*exit status"},
    {"SqrunHelp", kSqrun, {"--help"}, 0, "", "^usage: sqrun .*exit status"},
    {"MkaudioHelp", kMkaudio, {"-h"}, 0, "", "^usage: mkaudio .*exit status"},
    {"MkmapHelp", kMkmap, {"--help"}, 0, "", "^usage: mkmap .*exit status", "--help"},
    {"MkbattleHelp", kMkbattle, {"--help"}, 0, "", "^usage: mkbattle .*exit status", "--help"},
    {"MkbattleShortHelp", kMkbattle, {"-h"}, 0, "", "^usage: mkbattle ", "-h"},
    {"SqcNoArguments", kSqc, {}, 2, "^sqc: no source named\nusage: sqc"},
    {"SqcNoOutput", kSqc, {"a.nut"}, 2, "^sqc: no output named after the source a.nut\nusage: sqc"},
    {"SqcUnknownOption",
     kSqc,
     {"-x", "a.nut", "a.cnut"},
     2,
     "^sqc: unknown option -x\nusage: sqc",
     "",
     "a.cnut"},
    {"SqcNameWithoutValue", kSqc, {"a.nut", "a.cnut", "-n"}, 2, "^sqc: -n needs a source name", "", "a.cnut"},

    // sqc: what it reads and where it writes.
    {"SqcFolderAsSource",
     kSqc,
     {"dir", "out.cnut"},
     1,
     "^sqc: cannot open dir: is a folder, not a file\n$",
     "",
     "out.cnut"},
    {"SqcMissingSource",
     kSqc,
     {"none.nut", "out.cnut"},
     1,
     "^sqc: cannot open none.nut: no such file\n$",
     "",
     "out.cnut"},
    {"SqcOutputIsSource", kSqc, {"a.nut", "a.nut"}, 2, "^sqc: the output a.nut is the source itself"},
    {"SqcOutputIsSourceByAnotherPath", kSqc, {"a.nut", "dir/../a.nut"}, 2, "is the source itself"},
    // An output that cannot be written names the system's reason.
    {"SqcFolderAsOutput", kSqc, {"a.nut", "dir"}, 1, "^sqc: cannot write dir: is a folder, not a file\n$"},
    {"SqcOutputBelowAFile",
     kSqc,
     {"a.nut", "a.nut/out.cnut"},
     1,
     "^sqc: cannot write a.nut/out.cnut: a.nut is a file, not a folder\n$"},
    {"SqcOutputInAMissingFolder",
     kSqc,
     {"a.nut", "none/out.cnut"},
     1,
     "^sqc: cannot write none/out.cnut: no such folder\n$"},
    // A device that takes no byte fails after the file opened.
    {"SqcOutputOnAFullDevice",
     kSqc,
     {"a.nut", "/dev/full"},
     1,
     "^sqc: cannot write /dev/full: no space left on device\n$"},
    // No file can be made there, not even by root; a read-only mount says so.
    {"SqcOutputWhereNoFileCanBeMade",
     kSqc,
     {"a.nut", "/sys/talverin-tools-test.cnut"},
     1,
     "^sqc: cannot write /sys/talverin-tools-test.cnut: (permission denied|read-only file system)\n$"},
    {"SqcUtf8WithMark", kSqc, {"utf8bom.nut", "out.cnut"}, 0, ""},

    // sqc: text that is not UTF-8 is refused, naming what it looks like.
    {"SqcUtf16LeMark",
     kSqc,
     {"u16le_bom.nut", "out.cnut"},
     1,
     "^sqc: u16le_bom.nut is not UTF-8: it looks like UTF-16 little-endian \\(byte-order mark FF FE\\)",
     "",
     "out.cnut"},
    {"SqcUtf16BeMark",
     kSqc,
     {"u16be_bom.nut", "out.cnut"},
     1,
     "UTF-16 big-endian \\(byte-order mark FE FF\\)",
     "",
     "out.cnut"},
    {"SqcUtf16LeNoMark",
     kSqc,
     {"u16le.nut", "out.cnut"},
     1,
     "UTF-16 little-endian \\(no byte-order mark",
     "",
     "out.cnut"},
    {"SqcUtf16BeNoMark",
     kSqc,
     {"u16be.nut", "out.cnut"},
     1,
     "UTF-16 big-endian \\(no byte-order mark",
     "",
     "out.cnut"},
    {"SqcUtf32LeMark", kSqc, {"u32le_bom.nut", "out.cnut"}, 1, "UTF-32 little-endian", "", "out.cnut"},
    {"SqcShiftJis",
     kSqc,
     {"sjis.nut", "out.cnut"},
     1,
     "looks like Shift-JIS \\(byte 0x82 at offset 7",
     "",
     "out.cnut"},
    {"SqcEucJp",
     kSqc,
     {"eucjp.nut", "out.cnut"},
     1,
     "looks like EUC-JP \\(byte 0xA4 at offset 7",
     "",
     "out.cnut"},
    {"SqcEightBit",
     kSqc,
     {"latin1.nut", "out.cnut"},
     1,
     "an 8-bit code page .*byte 0xE9 at offset 10",
     "",
     "out.cnut"},
    {"SqcBinary",
     kSqc,
     {"binary.nut", "out.cnut"},
     1,
     "binary data, not text \\(a NUL byte at offset 5\\)",
     "",
     "out.cnut"},

    // mkpack: the base folder and the files below it.
    {"MkpackNoArguments", kMkpack, {}, 2, "^mkpack: no pack named\nusage: mkpack"},
    {"MkpackNoBase", kMkpack, {"p.dat"}, 2, "^mkpack: no base folder named\nusage: mkpack", "", "p.dat"},
    {"MkpackVersionWithoutFile",
     kMkpack,
     {"--ver", "12"},
     2,
     "^mkpack: --ver needs the number and the version file\nusage:"},
    // A pack named as one of its own inputs, by the same or another path, is refused before anything is
    // written (the fixture checks a.nut is unchanged).
    {"MkpackPackIsInput",
     kMkpack,
     {"a.nut", ".", "a.nut"},
     2,
     "^mkpack: the pack a.nut is one of the files to store \\(a.nut\\); name another pack\n$"},
    {"MkpackPackIsInputByAnotherPath",
     kMkpack,
     {"dir/../a.nut", ".", "./a.nut"},
     2,
     "is one of the files to store"},
    {"MkpackPackIsInputThroughLink",
     kMkpack,
     {"link.nut", ".", "a.nut"},
     2,
     "^mkpack: the pack link.nut is one of"},
    {"MkpackFolderAsFile",
     kMkpack,
     {"p.dat", "base", "base/sub"},
     2,
     "^mkpack: base/sub is a folder; name the files to store\n$",
     "",
     "p.dat"},
    {"MkpackFileOutsideBase",
     kMkpack,
     {"p.dat", "base", "outside.txt"},
     2,
     "^mkpack: outside.txt is not inside the base folder base\n$",
     "",
     "p.dat"},
    {"MkpackFileOutsideBaseThroughDots",
     kMkpack,
     {"p.dat", "base", "base/f.txt", "base/../outside.txt"},
     2,
     "^mkpack: base/../outside.txt is not inside the base folder base\n$",
     "",
     "p.dat"},
    {"MkpackMissingBase",
     kMkpack,
     {"p.dat", "nobase", "nobase/f.txt"},
     2,
     "^mkpack: the base folder nobase does not exist\n$",
     "",
     "p.dat"},
    {"MkpackFileAsBase",
     kMkpack,
     {"p.dat", "base/f.txt", "base/f.txt"},
     2,
     "^mkpack: the base folder base/f.txt is not a folder\n$",
     "",
     "p.dat"},
    {"MkpackDuplicateFile",
     kMkpack,
     {"p.dat", "base", "base/f.txt", "base/sub/../f.txt"},
     2,
     "^mkpack: base/sub/../f.txt is named twice \\(entry \"f.txt\"\\)\n$",
     "",
     "p.dat"},
    {"MkpackNoFiles", kMkpack, {"p.dat", "base"}, 2, "^mkpack: no files to store", "", "p.dat"},
    {"MkpackMissingFile",
     kMkpack,
     {"p.dat", "base", "base/none.txt"},
     1,
     "^mkpack: cannot read base/none.txt: no such file\n$",
     "",
     "p.dat"},
    {"MkpackUnknownOption",
     kMkpack,
     {"p.dat", "base", "--all"},
     2,
     "^mkpack: unknown option --all\nusage:",
     "",
     "p.dat"},
    {"MkpackPackBelowAFile",
     kMkpack,
     {"a.nut/p.dat", "base", "base/f.txt"},
     1,
     "^mkpack: cannot write a.nut/p.dat: a.nut is a file, not a folder\n$"},
    {"MkpackVersionOnAFullDevice",
     kMkpack,
     {"--ver", "1", "/dev/full"},
     1,
     "^mkpack: cannot write /dev/full: no space left on device\n$"},
    {"MkpackFilesBelowBase",
     kMkpack,
     {"p.dat", "base", "base/f.txt", "base/sub/g.txt"},
     0,
     "",
     "",
     "",
     "p.dat"},

    // sqrun: scripts, sources and the expected output.
    {"SqrunNoArguments", kSqrun, {}, 2, "^sqrun: no script named\nusage: sqrun"},
    {"SqrunUnknownOption", kSqrun, {"--sources", "a.nut"}, 2, "^sqrun: unknown option --sources\nusage:"},
    {"SqrunFolderAsSource",
     kSqrun,
     {"--source", "dir"},
     2,
     "^sqrun: cannot open dir: is a folder, not a file\n$"},
    {"SqrunFolderAsScript", kSqrun, {"dir"}, 2, "^sqrun: cannot open dir: is a folder, not a file\n$"},
    {"SqrunMissingScript", kSqrun, {"none.cnut"}, 2, "^sqrun: cannot open none.cnut: no such file\n$"},
    {"SqrunExpectWithoutFile",
     kSqrun,
     {"--source", "a.nut", "--expect"},
     2,
     "^sqrun: --expect needs the file of expected output\nusage:"},
    {"SqrunExpectMissing",
     kSqrun,
     {"--expect", "none.out", "--source", "a.nut"},
     2,
     "^sqrun: cannot open the expected output none.out: no such file\n$"},
    {"SqrunExpectMatches", kSqrun, {"--expect", "expected.out", "--source", "a.nut"}, 0, ""},
    {"SqrunSourceUtf16",
     kSqrun,
     {"--source", "u16le_bom.nut"},
     2,
     "^sqrun: u16le_bom.nut is not UTF-8: it looks like UTF-16 little-endian"},
    {"SqrunSource", kSqrun, {"--source", "a.nut"}, 0, "", "^hi$"},
    {"SqrunSourceWithoutOption",
     kSqrun,
     {"a.nut"},
     2,
     "^sqrun: a.nut looks like source text, not a compiled script; --source compiles it"},
    {"SqrunNotAScript", kSqrun, {"binary.nut"}, 2, "^sqrun: binary.nut: "},
    // An uncaught error is reported on standard error, what the script printed before it on standard output.
    {"SqrunUncaughtError",
     kSqrun,
     {"--source", "throw.nut"},
     1,
     "^ERROR: boom\nCALLSTACK\nmain throw.nut:2\n$",
     "^before\n$"},
    {"SqrunTwoScripts",
     kSqrun,
     {"a.nut", "b.nut"},
     2,
     "^sqrun: one script expected, not a.nut and b.nut\nusage:"},

    // The generators: options are options, never folder names; missing folders are made.
    {"MkaudioNoArguments",
     kMkaudio,
     {},
     2,
     "^mkaudio: expected the music folder and the effects folder\nusage: mkaudio"},
    {"MkaudioUnknownOption",
     kMkaudio,
     {"-x", "y"},
     2,
     "^mkaudio: unknown option -x\nusage: mkaudio",
     "",
     "y"},
    {"MkaudioHelpIsNoFolder", kMkaudio, {"--help"}, 0, "", "^usage: mkaudio", "--help"},
    {"MkaudioMakesFolders", kMkaudio, {"new/music", "new/se"}, 0, "", "", "", "new/se/coin.wav"},
    {"MkaudioFileAsFolder",
     kMkaudio,
     {"a.nut", "se"},
     1,
     "^mkaudio: cannot make the folder a.nut: is a file, not a folder\n$",
     "",
     "se"},
    // A run that fails takes back the folders and files it made (the fixture's tree is compared).
    {"MkaudioFailsAfterMakingAFolder",
     kMkaudio,
     {"new/music", "a.nut/se"},
     1,
     "^mkaudio: cannot make the folder a.nut/se: a.nut is a file, not a folder\n$"},
    {"MkaudioFailsAfterWritingFiles",
     kMkaudio,
     {"new/music", "fx"},
     1,
     "^mkaudio: cannot write fx/coin.wav: is a folder, not a file\n$"},
    {"MkbattleNoArguments", kMkbattle, {}, 2, "^mkbattle: expected one folder\nusage: mkbattle"},
    {"MkbattleUnknownOption",
     kMkbattle,
     {"-x"},
     2,
     "^mkbattle: unknown option -x\nusage: mkbattle",
     "",
     "-x"},
    {"MkbattleUnknownLongOption",
     kMkbattle,
     {"out", "--all"},
     2,
     "^mkbattle: unknown option --all\n",
     "",
     "out"},
    {"MkbattleTwoFolders", kMkbattle, {"one", "two"}, 2, "^mkbattle: expected one folder\n", "", "one"},
    // A file named as the folder is refused as such, before anything is written.
    {"MkbattleFileAsFolder",
     kMkbattle,
     {"a.nut"},
     2,
     "^mkbattle: a.nut is a file, not a folder; name the folder to write the battle into\n$"},
    {"MkbattleBelowAFile",
     kMkbattle,
     {"a.nut/battle"},
     1,
     "^mkbattle: cannot make the folder a.nut/battle: a.nut is a file, not a folder\n$"},
    {"MkbattleFailsAfterWritingFiles",
     kMkbattle,
     {"bt"},
     1,
     "^mkbattle: cannot write bt/system/tips/coin.dgo: is a folder, not a file\n$"},
    {"MkmapNoArguments", kMkmap, {}, 2, "^mkmap: expected one folder\nusage: mkmap"},
    {"MkmapUnknownOption", kMkmap, {"-x"}, 2, "^mkmap: unknown option -x\nusage: mkmap", "", "-x"},
    {"MkmapOptionAfterFolder", kMkmap, {"out", "-h"}, 2, "^mkmap: unknown option -h\n", "", "out"},
    {"MkmapFileAsFolder",
     kMkmap,
     {"a.nut"},
     2,
     "^mkmap: a.nut is a file, not a folder; name the folder to write the map into\n$"},
    {"MkmapFailsAfterWritingFiles",
     kMkmap,
     {"mp"},
     1,
     "^mkmap: cannot write mp/object/door/door_coll.dgo: is a folder, not a file\n$"},
};

INSTANTIATE_TEST_SUITE_P(Tools, BadInvocation, ::testing::ValuesIn(kInvocations),
                         [](const ::testing::TestParamInfo<Invocation>& info) { return info.param.name; });

// A run over outputs that are there already, whose write fails part of the way: a file-size limit the
// new bytes exceed (a full disk, as the tool meets it), or a folder where a later output belongs.
struct FailedWrite {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  std::vector<std::string> old;  // outputs there before the run, each holding bytes of its own
  rlim_t fileLimit;              // the largest file the run may write
  const char* err;               // POSIX extended expression for the standard error
  const char* folder = "";       // a folder standing where an output belongs
};

void PrintTo(const FailedWrite& c, std::ostream* os) { *os << c.name; }

// A fresh folder with sources whose outputs are larger than the limits below.
class OutputFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratchFolder();
    ASSERT_FALSE(dir_.empty());
    writeFile(dir_ / "big.nut", "print(\"" + std::string(8000, 'x') + "\");\n");
    fs::create_directories(dir_ / "base");
    writeFile(dir_ / "base" / "big.txt", std::string(8000, 'x'));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string oldBytes(const std::string& name) { return "old bytes of " + name; }
  fs::path dir_;
};

class OutputsKept : public OutputFolder, public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(OutputsKept, AFailedWriteLeavesEveryOldOutputAsItWas) {
  const FailedWrite& c = GetParam();
  for (const std::string& name : c.old) {
    fs::create_directories((dir_ / name).parent_path());
    writeFile(dir_ / name, oldBytes(name));
  }
  if (*c.folder) fs::create_directories(dir_ / c.folder);
  const std::set<std::string> before = tree(dir_);
  std::string out, err;
  EXPECT_EQ(run(dir_, c.tool, c.args, out, err, c.fileLimit), 1) << "stderr: " << err;
  EXPECT_THAT(err, ::testing::ContainsRegex(c.err));
  for (const std::string& name : c.old) {
    if (!fs::exists(dir_ / name)) {
      ADD_FAILURE() << name << " was removed";
    } else if (const std::string bytes = readFile(dir_ / name); bytes != oldBytes(name)) {
      ADD_FAILURE() << name << " was not kept: it holds " << bytes.size() << " other bytes";
    }
  }
  EXPECT_EQ(tree(dir_), before) << "the failed run left files or folders behind";
}

const FailedWrite kFailedWrites[] = {
    {"SqcOverTheLimit",
     kSqc,
     {"big.nut", "out.cnut"},
     {"out.cnut"},
     4096,
     "^sqc: cannot write out.cnut: file too large\n$"},
    {"MkpackOverTheLimit",
     kMkpack,
     {"p.dat", "base", "base/big.txt"},
     {"p.dat"},
     4096,
     "^mkpack: cannot write p.dat: file too large\n$"},
    // The first file is the largest: it fails, and the others are kept too.
    {"MkaudioOverTheLimit",
     kMkaudio,
     {"music", "se"},
     {"music/tune.ogg", "music/jingle.ogg", "se/hit.wav", "se/step.wav", "se/coin.wav"},
     20000,
     "^mkaudio: cannot write music/tune.ogg: file too large\n$"},
    // The music is written, the last effect cannot be: the music is not changed either.
    {"MkaudioLastFileFails",
     kMkaudio,
     {"music", "se"},
     {"music/tune.ogg", "music/jingle.ogg", "se/hit.wav", "se/step.wav"},
     RLIM_INFINITY,
     "^mkaudio: cannot write se/coin.wav: is a folder, not a file\n$",
     "se/coin.wav"},
    // The fighters' files fit, the stage's model is the first that does not; files before it, the one
    // that failed and one after it are all kept.
    {"MkbattleLaterFileOverTheLimit",
     kMkbattle,
     {"bt"},
     {"bt/players/blue/body.dgo", "bt/players/red/shot.dgo", "bt/stage/arena/main.dgo",
      "bt/system/tips/coin.dgo"},
     20000,
     "^mkbattle: cannot write bt/stage/arena/main.dgo: file too large\n$"},
    // The map's two pieces fit, its model is the first that does not.
    {"MkmapLaterFileOverTheLimit",
     kMkmap,
     {"mp"},
     {"mp/map/demo/lower.caym", "mp/map/demo/upper.caym", "mp/map/demo/demo.dgo", "mp/object/door/door.dgo"},
     5000,
     "^mkmap: cannot write mp/map/demo/demo.dgo: file too large\n$"},
};

INSTANTIATE_TEST_SUITE_P(Tools, OutputsKept, ::testing::ValuesIn(kFailedWrites),
                         [](const ::testing::TestParamInfo<FailedWrite>& info) { return info.param.name; });

using OutputsReplaced = OutputFolder;

// A run that succeeds replaces every old output with what a run into an empty folder writes.
TEST_F(OutputsReplaced, EveryOldOutputGetsTheNewBytes) {
  std::string out, err;
  ASSERT_EQ(run(dir_, kMkbattle, {"fresh"}, out, err), 0) << err;
  const std::set<std::string> files = tree(dir_ / "fresh");
  fs::create_directories(dir_ / "bt");
  for (const std::string& name : files) {
    if (fs::is_directory(dir_ / "fresh" / name))
      fs::create_directories(dir_ / "bt" / name);
    else
      writeFile(dir_ / "bt" / name, oldBytes(name));
  }
  ASSERT_EQ(run(dir_, kMkbattle, {"bt"}, out, err), 0) << err;
  EXPECT_EQ(tree(dir_ / "bt"), files) << "stray files were left";
  for (const std::string& name : files) {
    if (fs::is_regular_file(dir_ / "fresh" / name)) {
      EXPECT_EQ(readFile(dir_ / "bt" / name), readFile(dir_ / "fresh" / name)) << name;
    }
  }
}

// An output named through a link is replaced where the link leads; the link and the file's
// permissions stay.
TEST_F(OutputsReplaced, AnOutputThroughALinkKeepsTheLinkAndItsMode) {
  fs::create_directories(dir_ / "real");
  writeFile(dir_ / "real" / "out.cnut", oldBytes("out.cnut"));
  ASSERT_EQ(chmod((dir_ / "real" / "out.cnut").c_str(), 0640), 0);
  fs::create_symlink("real/out.cnut", dir_ / "out.cnut");
  const std::set<std::string> before = tree(dir_);
  std::string out, err;
  ASSERT_EQ(run(dir_, kSqc, {"big.nut", "out.cnut"}, out, err), 0) << err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "out.cnut"));
  EXPECT_GT(readFile(dir_ / "real" / "out.cnut").size(), 8000u);
  struct stat info;
  ASSERT_EQ(stat((dir_ / "real" / "out.cnut").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(tree(dir_), before) << "stray files were left";
}

}  // namespace
