// MPEG audio decoding from memory: our decoder against libmpg123 (16-bit output) on the same
// streams, in the same run. The streams are made at start-up by sox, lame and twolame.
// "Paired/<stream>" and "Paired/all" decode with both in turn, every iteration, and keep each one's
// best thread CPU time: counter "ratio" is ours over libmpg123's default decoder. Goal: ratio <= 1.
// "Ours/...", "Mpg123Default/..." and "Mpg123Generic/..." time each decoder alone (for profiling).
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "audio/mpeg/DgameMp3.h"
#include "audio/mpeg/tests/MpaTestFiles.h"

namespace {

using mpatest::Bytes;

struct Streams {
  mpatest::Scratch scratch;
  std::map<std::string, Bytes> files;
  Streams() {
    const std::string in = scratch / "in.wav";
    const std::string wide = scratch / "wide.wav";
    const std::string beats = scratch / "beats.wav";
    if (!mpatest::run("sox -n -r 44100 -c 2 -b 16 " + in +
                      " synth 10 sine 220 sine 3000 pinknoise vol 0.5 remix 1 2") ||
        !mpatest::run("sox -n -r 44100 -c 2 -b 16 " + wide +
                      " synth 10 sine 100-15000 pinknoise vol 0.6 remix 1 2") ||
        !mpatest::run("sox -n -r 44100 -c 2 -b 16 " + beats + " synth 10 square 3 vol 0.8"))
      return;
    // Joint stereo at the common rates, a lower sampling rate, Layer II, full-band stereo at the
    // top rate, a variable rate, MPEG-2.5, mono, and attacks that switch to short blocks.
    const std::string made[][2] = {
        {"l3-44k-128", "lame --quiet -b 128 -m j " + in},
        {"l3-22k", "lame --quiet -b 64 --resample 22.05 " + in},
        {"l2-44k-192", "twolame --quiet -b 192 " + in},
        {"l3-44k-320", "lame --quiet -b 320 -m s " + wide},
        {"l3-44k-vbr", "lame --quiet -V 5 " + wide},
        {"l3-8k", "lame --quiet -b 16 --resample 8 " + in},
        {"l3-44k-mono", "lame --quiet -m m -b 96 " + beats},
        {"l3-44k-short", "lame --quiet -b 128 " + beats},
    };
    for (const auto& [name, command] : made) {
      names.push_back(name);
      const std::string out = scratch / (name + ".mpa");
      if (mpatest::run(command + " " + out)) files[name] = mpatest::readFile(out);
    }
  }
  std::vector<std::string> names;
};

Streams& streams() {
  static Streams made;
  return made;
}

const Bytes* stream(benchmark::State& state, const std::string& name) {
  auto it = streams().files.find(name);
  if (it == streams().files.end() || it->second.empty()) {
    state.SkipWithError("sox, lame or twolame is missing");
    return nullptr;
  }
  return &it->second;
}

// Decodes a whole stream with ours; the samples it gave.
size_t decodeOurs(const Bytes& file) {
  std::vector<int16_t> out(1152 * 2);
  size_t samples = 0;
  kosm::DgameMp3 mp3;
  mp3.Create();
  mp3.Open(file.data(), uint32_t(file.size()), nullptr);
  size_t at = 0;
  while (uint32_t used = mp3.Decode(out.data(), file.data() + at, uint32_t(file.size() - at))) {
    at += used;
    samples += mp3.frameOutput / 2;
  }
  benchmark::DoNotOptimize(out.data());
  return samples;
}

// Decodes a whole stream with libmpg123's decoder (nullptr: its default); 0 when it refuses the
// decoder. The decoder's name goes to `label`.
size_t decodeMpg123(const Bytes& file, const char* decoder, std::string* label) {
  int err = 0;
  mpg123_handle* h = mpg123_new(decoder, &err);
  if (h == nullptr) return 0;
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0.0);
  mpg123_open_feed(h);
  mpg123_feed(h, file.data(), file.size());
  off_t num = 0;
  unsigned char* audio = nullptr;
  size_t bytes = 0;
  size_t samples = 0;
  for (int rc; (rc = mpg123_decode_frame(h, &num, &audio, &bytes)) != MPG123_NEED_MORE && rc != MPG123_DONE;)
    if (rc == MPG123_OK)
      samples += bytes / 2;
    else if (rc != MPG123_NEW_FORMAT)
      break;
  if (label != nullptr) *label = mpg123_current_decoder(h);
  benchmark::DoNotOptimize(audio);
  mpg123_delete(h);
  return samples;
}

void Ours(benchmark::State& state, const std::string& name) {
  const Bytes* file = stream(state, name);
  if (file == nullptr) return;
  size_t samples = 0;
  for (auto _ : state) samples += decodeOurs(*file);
  state.counters["samples"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

void Mpg123(benchmark::State& state, const std::string& name, const char* decoder) {
  const Bytes* file = stream(state, name);
  if (file == nullptr) return;
  size_t samples = 0;
  std::string label;
  for (auto _ : state) {
    const size_t made = decodeMpg123(*file, decoder, &label);
    if (made == 0) {
      state.SkipWithError("libmpg123 refused the decoder");
      return;
    }
    samples += made;
  }
  state.SetLabel(label);
  state.counters["samples"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

// This thread's processor time: a shared machine's other work does not count.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Both decoders in turn on the same streams (one, or all when `name` is empty), each iteration;
// each decoder's best time over the iterations, and ours over libmpg123's.
void Paired(benchmark::State& state, const std::string& name) {
  std::vector<const Bytes*> files;
  for (const std::string& each : streams().names)
    if (name.empty() || each == name) {
      const Bytes* file = stream(state, each);
      if (file == nullptr) return;
      files.push_back(file);
    }
  double oursBest = 1e300, theirsBest = 1e300;
  std::string label;
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    for (const Bytes* file : files) {
      double start = threadSeconds();
      const size_t ourSamples = decodeOurs(*file);
      ours += threadSeconds() - start;
      start = threadSeconds();
      const size_t theirSamples = decodeMpg123(*file, nullptr, &label);
      theirs += threadSeconds() - start;
      if (ourSamples != theirSamples) {
        state.SkipWithError("the decoders gave different sample counts");
        return;
      }
    }
    oursBest = std::min(oursBest, ours);
    theirsBest = std::min(theirsBest, theirs);
  }
  state.SetLabel(label);
  state.counters["ours_ms"] = oursBest * 1e3;
  state.counters["mpg123_ms"] = theirsBest * 1e3;
  state.counters["ratio"] = oursBest / theirsBest;
  state.counters["goal_ratio"] = 1.0;
}

void registerAll() {
  benchmark::RegisterBenchmark("Paired/all", Paired, std::string())->Unit(benchmark::kMillisecond);
  for (const char* name : {"l3-44k-128", "l3-22k", "l2-44k-192", "l3-44k-320", "l3-44k-vbr", "l3-8k",
                           "l3-44k-mono", "l3-44k-short"})
    benchmark::RegisterBenchmark((std::string("Paired/") + name).c_str(), Paired, std::string(name))
        ->Unit(benchmark::kMillisecond);
  for (const char* name : {"l3-44k-128", "l3-22k", "l2-44k-192"}) {
    benchmark::RegisterBenchmark((std::string("Ours/") + name).c_str(), Ours, std::string(name))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Mpg123Default/") + name).c_str(), Mpg123, std::string(name),
                                 nullptr)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Mpg123Generic/") + name).c_str(), Mpg123, std::string(name),
                                 "generic")
        ->Unit(benchmark::kMillisecond);
  }
}

const bool registered = (registerAll(), true);

}  // namespace
