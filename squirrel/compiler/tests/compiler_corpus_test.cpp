// The compiler against the conformance corpus: every script compiles to a file that keeps the VM's
// invariants and is byte for byte the file the reference compiler wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/compiler/tests/cnut_inspect.h"

namespace fs = std::filesystem;

namespace {

// Compiles every .nut script of the conformance corpus and holds the result against the .cnut file
// with the same stem, which the reference compiler wrote. corpusSources lists the scripts,
// readBytes loads sources and references alike, and cnut::read parses both outputs into function
// trees. One test compares the trees loosely through compareShape and hasLine. One demands
// identical bytes and reports where they first part. One runs cnut::check over the reference files
// alone, which shows that the checker accepts reference output.
fs::path corpusDir() { return fs::path(TALVERIN_SHARED_DIR) / "squirrel" / "conformance"; }

// Reads the whole file in binary mode; a file that cannot be opened yields an empty vector and no
// error here.
std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only .nut files are listed, so the .cnut references are left out. The list is sorted so that
// scripts run and fail in a stable order. A missing directory gives an empty list, which each test
// turns into a skip.
std::vector<fs::path> corpusSources() {
  std::vector<fs::path> out;
  if (!fs::is_directory(corpusDir())) return out;
  for (const auto& e : fs::directory_iterator(corpusDir()))
    if (e.path().extension() == ".nut") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Keys a literal by a one-letter prefix chosen by its type tag, followed by its integer, float or
// narrowed string value. Any other tag maps to null. std::to_string keeps six decimals, so floats
// that differ only further down share a key.
std::string key(const cnut::Object& o) {
  switch (o.type) {
    case 0x05000002:
      return "i" + std::to_string(o.i);
    case 0x05000004:
      return "f" + std::to_string(o.f);
    case 0x08000010:
      return "s" + cnut::narrow(o.s);
    default:
      return "null";
  }
}

// Compares the two trees on everything but instructions. Literals are compared as sets of keys, so
// their order and repeats do not count; the byte test catches those. An ASSERT here returns only
// from the current call, so a size mismatch stops the descent into that subtree while the checks
// of its siblings go on.
void compareShape(const cnut::Function& mine, const cnut::Function& ref, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(mine.source.s, ref.source.s);
  EXPECT_EQ(mine.name.type, ref.name.type);
  EXPECT_EQ(mine.name.s, ref.name.s);
  ASSERT_EQ(mine.parameters.size(), ref.parameters.size());
  for (size_t i = 0; i < mine.parameters.size(); ++i) EXPECT_EQ(mine.parameters[i].s, ref.parameters[i].s);
  EXPECT_EQ(mine.generator, ref.generator);
  EXPECT_EQ(mine.varParams, ref.varParams);
  EXPECT_EQ(mine.defaults.size(), ref.defaults.size());
  ASSERT_EQ(mine.outers.size(), ref.outers.size());
  for (size_t i = 0; i < mine.outers.size(); ++i) {
    EXPECT_EQ(mine.outers[i].kind, ref.outers[i].kind);
    EXPECT_EQ(mine.outers[i].name.s, ref.outers[i].name.s);
    if (mine.outers[i].kind != 0) {
      EXPECT_TRUE(mine.outers[i].src == ref.outers[i].src);
    }
  }
  std::set<std::string> a, b;
  for (const auto& l : mine.literals) a.insert(key(l));
  for (const auto& l : ref.literals) b.insert(key(l));
  EXPECT_EQ(a, b);
  ASSERT_EQ(mine.functions.size(), ref.functions.size());
  // Children are paired by index, and the trace path grows by the reference child's name, e.g.
  // main/outer.
  for (size_t i = 0; i < mine.functions.size(); ++i)
    compareShape(mine.functions[i], ref.functions[i], where + "/" + cnut::narrow(ref.functions[i].name.s));
}

// True when an instruction with opcode 0 appears in this function or in any nested one. The first
// test expects that exactly for scripts compiled with debug information.
bool hasLine(const cnut::Function& f) {
  for (const auto& i : f.code)
    if (i.op == 0x00) return true;
  for (const auto& c : f.functions)
    if (hasLine(c)) return true;
  return false;
}

}  // namespace

TEST(CompilerCorpus, EveryScriptCompilesValidAndShapedLikeTheReference) {
  auto sources = corpusSources();
  if (sources.empty()) GTEST_SKIP() << "conformance corpus not found at " << corpusDir();
  for (const auto& src : sources) {
    std::string name = src.filename().string();
    SCOPED_TRACE(name);
    std::vector<uint8_t> text = readBytes(src);
    std::u16string source = cnut::fromUtf8(std::string(text.begin(), text.end()));
    // A name holding _dbg anywhere asks for debug information; nothing else sets the flag.
    bool debug = name.find("_dbg") != std::string::npos;
    std::vector<uint8_t> bytes;
    sqc::CompileError err;
    ASSERT_TRUE(sqc::compileToBytes(source, cnut::fromUtf8(name), debug, bytes, err))
        << cnut::narrow(err.message) << " at " << err.line << ":" << err.column;
    auto mine = cnut::read(bytes);
    ASSERT_TRUE(mine.has_value());
    for (const auto& problem : cnut::check(*mine)) ADD_FAILURE() << problem;
    EXPECT_EQ(hasLine(*mine), debug);

    fs::path refPath = src;
    refPath.replace_extension(".cnut");
    auto refBytes = readBytes(refPath);
    auto ref = cnut::read(refBytes);
    ASSERT_TRUE(ref.has_value());
    compareShape(*mine, *ref, "main");
  }
}

// Byte for byte: a mismatch names the first differing function and instruction (or table entry).
TEST(CompilerCorpus, EveryScriptCompilesToTheReferenceBytes) {
  auto sources = corpusSources();
  if (sources.empty()) GTEST_SKIP() << "conformance corpus not found at " << corpusDir();
  for (const auto& src : sources) {
    std::string name = src.filename().string();
    SCOPED_TRACE(name);
    std::vector<uint8_t> text = readBytes(src);
    std::vector<uint8_t> bytes;
    sqc::CompileError err;
    ASSERT_TRUE(sqc::compileToBytes(cnut::fromUtf8(std::string(text.begin(), text.end())),
                                    cnut::fromUtf8(name), name.find("_dbg") != std::string::npos, bytes, err))
        << cnut::narrow(err.message) << " at " << err.line << ":" << err.column;
    fs::path refPath = src;
    refPath.replace_extension(".cnut");
    std::vector<uint8_t> refBytes = readBytes(refPath);
    // Identical bytes end the check for this script; the files are parsed only to explain a
    // mismatch.
    if (bytes == refBytes) continue;
    auto mine = cnut::read(bytes);
    auto ref = cnut::read(refBytes);
    ASSERT_TRUE(mine.has_value() && ref.has_value());
    std::string where = cnut::firstDifference(*mine, *ref);
    // If firstDifference names nothing, the first differing byte offset is reported. When one file
    // is a prefix of the other, that offset is the shorter length, e.g. 40 for files of 40 and 48
    // bytes.
    if (where.empty()) {
      size_t at = 0;
      while (at < bytes.size() && at < refBytes.size() && bytes[at] == refBytes[at]) ++at;
      where = "byte " + std::to_string(at);
    }
    ADD_FAILURE() << "differs from the reference at " << where;
  }
}

// The checker itself accepts everything the reference compiler produced.
TEST(CompilerCorpus, ReferenceFilesPassTheChecker) {
  auto sources = corpusSources();
  if (sources.empty()) GTEST_SKIP() << "conformance corpus not found at " << corpusDir();
  // src is a copy, so replace_extension turns it into the reference path without changing the
  // list.
  for (auto src : sources) {
    src.replace_extension(".cnut");
    SCOPED_TRACE(src.filename().string());
    auto bytes = readBytes(src);
    auto f = cnut::read(bytes);
    ASSERT_TRUE(f.has_value());
    for (const auto& problem : cnut::check(*f)) ADD_FAILURE() << problem;
  }
}
