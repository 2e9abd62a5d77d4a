// MPEG audio decoding from memory: our decoder against libmpg123 (16-bit output) on the same
// streams, in the same run. Goal: ours takes at most 1.2 times libmpg123's default decoder (named
// in the context as mpg123_decoder); its generic C decoder is measured too. The streams are made at
// start-up by sox, lame and twolame.
#include <benchmark/benchmark.h>
#include <mpg123.h>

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
    if (!mpatest::run("sox -n -r 44100 -c 2 -b 16 " + in +
                      " synth 10 sine 220 sine 3000 pinknoise vol 0.5 remix 1 2"))
      return;
    const std::pair<const char*, std::string> made[] = {
        {"l3-44k-128", "lame --quiet -b 128 -m j " + in + " " + (scratch / "a.mp3")},
        {"l3-22k", "lame --quiet -b 64 --resample 22.05 " + in + " " + (scratch / "b.mp3")},
        {"l2-44k-192", "twolame --quiet -b 192 " + in + " " + (scratch / "c.mp2")},
    };
    const char* outs[] = {"a.mp3", "b.mp3", "c.mp2"};
    for (int i = 0; i < 3; ++i)
      if (mpatest::run(made[i].second)) files[made[i].first] = mpatest::readFile(scratch / outs[i]);
  }
};

const Bytes* stream(benchmark::State& state, const std::string& name) {
  static Streams streams;
  auto it = streams.files.find(name);
  if (it == streams.files.end() || it->second.empty()) {
    state.SkipWithError("sox, lame or twolame is missing");
    return nullptr;
  }
  return &it->second;
}

void Ours(benchmark::State& state, const std::string& name) {
  const Bytes* file = stream(state, name);
  if (file == nullptr) return;
  std::vector<int16_t> out(1152 * 2);
  size_t samples = 0;
  for (auto _ : state) {
    kosm::DgameMp3 mp3;
    mp3.Create();
    mp3.Open(file->data(), uint32_t(file->size()), nullptr);
    size_t at = 0;
    while (uint32_t used = mp3.Decode(out.data(), file->data() + at, uint32_t(file->size() - at))) {
      at += used;
      samples += mp3.frameOutput / 2;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

void Mpg123(benchmark::State& state, const std::string& name, const char* decoder) {
  const Bytes* file = stream(state, name);
  if (file == nullptr) return;
  size_t samples = 0;
  for (auto _ : state) {
    int err = 0;
    mpg123_handle* h = mpg123_new(decoder, &err);
    if (h == nullptr) {
      state.SkipWithError("libmpg123 refused the decoder");
      return;
    }
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0.0);
    mpg123_open_feed(h);
    mpg123_feed(h, file->data(), file->size());
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    for (int rc;
         (rc = mpg123_decode_frame(h, &num, &audio, &bytes)) != MPG123_NEED_MORE && rc != MPG123_DONE;)
      if (rc == MPG123_OK)
        samples += bytes / 2;
      else if (rc != MPG123_NEW_FORMAT)
        break;
    state.SetLabel(mpg123_current_decoder(h));
    benchmark::DoNotOptimize(audio);
    mpg123_delete(h);
  }
  state.counters["samples"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

void registerAll() {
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
