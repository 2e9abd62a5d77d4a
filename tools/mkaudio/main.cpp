// mkaudio: writes the demo's music and sound effects, all synthesised so no recording is kept in the
// sources.
//
//   mkaudio <music folder> <effects folder>
//
// Writes tune.ogg (a looping melody over a bass line, 44.1 kHz stereo Ogg Vorbis) and jingle.ogg (a
// short rising arpeggio) into the music folder, and three 16-bit mono WAVE effects, hit.wav, step.wav
// and coin.wav, into the effects folder.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "tools/common/ToolFiles.h"

namespace {

constexpr long kRate = 44100;

// A note: MIDI key, start and length in beats.
struct Note {
  int key;
  double beat;
  double beats;
};

double frequencyOf(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Adds a plucked-sounding tone (two harmonics, fast attack, exponential decay) into a channel.
void addTone(std::vector<float>& out, double start, double length, double frequency, float level) {
  const size_t first = static_cast<size_t>(start * kRate);
  const size_t count = static_cast<size_t>(length * kRate);
  for (size_t i = 0; i < count && first + i < out.size(); ++i) {
    const double t = double(i) / kRate;
    const double attack = std::min(1.0, t / 0.005);
    const double release = std::min(1.0, double(count - i) / (0.01 * kRate));
    const double envelope = attack * release * std::exp(-3.0 * t / length);
    const double phase = 2.0 * std::numbers::pi * frequency * t;
    out[first + i] += level * float(envelope * (std::sin(phase) + 0.3 * std::sin(2.0 * phase)));
  }
}

// Renders notes at a tempo into a channel.
void render(std::vector<float>& out, const std::vector<Note>& notes, double bpm, float level) {
  const double beat = 60.0 / bpm;
  for (const Note& n : notes) addTone(out, n.beat * beat, n.beats * beat, frequencyOf(n.key), level);
}

// Stereo float frames as an Ogg Vorbis stream; false when the encoder refuses its settings.
bool encodeOgg(const std::vector<float>& left, const std::vector<float>& right, std::string& file) {
  file.clear();
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 2, kRate, 0.3f) != 0) {
    vorbis_info_clear(&vi);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 29);
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  auto append = [&](const ogg_page& p) {
    file.append(reinterpret_cast<const char*>(p.header), static_cast<size_t>(p.header_len));
    file.append(reinterpret_cast<const char*>(p.body), static_cast<size_t>(p.body_len));
  };
  while (ogg_stream_flush(&os, &page) != 0) append(page);
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    const size_t n = std::min<size_t>(1024, left.size() - done);
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, int(n));
      std::copy_n(left.begin() + long(done), n, buffer[0]);
      std::copy_n(right.begin() + long(done), n, buffer[1]);
      vorbis_analysis_wrote(&vd, int(n));
      done += n;
    } else {
      vorbis_analysis_wrote(&vd, 0);
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet) != 0) {
        ogg_stream_packetin(&os, &packet);
        while (!eos && ogg_stream_pageout(&os, &page) != 0) {
          append(page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return true;
}

void put16(std::string& f, uint16_t v) {
  f.push_back(char(v & 0xFF));
  f.push_back(char(v >> 8));
}
void put32(std::string& f, uint32_t v) {
  put16(f, uint16_t(v & 0xFFFF));
  put16(f, uint16_t(v >> 16));
}

// 16-bit mono samples as a WAVE file.
std::string wavFile(const std::vector<float>& samples) {
  std::string f;
  const uint32_t bytes = uint32_t(samples.size() * 2);
  f += "RIFF";
  put32(f, 36 + bytes);
  f += "WAVEfmt ";
  put32(f, 16);
  put16(f, 1);
  put16(f, 1);
  put32(f, uint32_t(kRate));
  put32(f, uint32_t(kRate * 2));
  put16(f, 2);
  put16(f, 16);
  f += "data";
  put32(f, bytes);
  for (float s : samples) put16(f, uint16_t(int16_t(std::lrint(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
  return f;
}

// Eight bars in C major at 120 beats a minute (16 seconds), ending where it starts so it loops cleanly.
void makeTune(std::vector<float>& left, std::vector<float>& right) {
  const double bpm = 120.0;
  const size_t frames = static_cast<size_t>(32 * 60.0 / bpm * kRate);
  left.assign(frames, 0.0f);
  right.assign(frames, 0.0f);
  const std::vector<Note> melody = {{72, 0, 1},  {76, 1, 1},  {79, 2, 1},  {76, 3, 1},  {77, 4, 1},
                                    {81, 5, 1},  {79, 6, 2},  {76, 8, 1},  {74, 9, 1},  {72, 10, 1},
                                    {74, 11, 1}, {76, 12, 2}, {74, 14, 2}, {72, 16, 1}, {76, 17, 1},
                                    {79, 18, 1}, {84, 19, 1}, {83, 20, 1}, {81, 21, 1}, {79, 22, 2},
                                    {77, 24, 1}, {76, 25, 1}, {74, 26, 1}, {71, 27, 1}, {72, 28, 4}};
  std::vector<Note> bass;
  const int roots[8] = {48, 53, 48, 43, 48, 53, 41, 43};
  for (int bar = 0; bar < 8; ++bar)
    for (int b = 0; b < 4; ++b) bass.push_back({roots[bar] + (b % 2 == 1 ? 7 : 0), bar * 4.0 + b, 1});
  std::vector<float> lead(frames, 0.0f), low(frames, 0.0f);
  render(lead, melody, bpm, 0.22f);
  render(low, bass, bpm, 0.18f);
  // The melody a little to the right, the bass a little to the left.
  for (size_t i = 0; i < frames; ++i) {
    left[i] = 0.4f * lead[i] + 0.6f * low[i];
    right[i] = 0.6f * lead[i] + 0.4f * low[i];
  }
}

void makeJingle(std::vector<float>& left, std::vector<float>& right) {
  left.assign(static_cast<size_t>(1.2 * kRate), 0.0f);
  render(left, {{72, 0, 1}, {76, 0.5, 1}, {79, 1, 1}, {84, 1.5, 2.5}}, 200.0, 0.3f);
  right = left;
}

// Effects: a noise burst, a low thump and a two-tone chime.
std::vector<float> makeHit() {
  std::vector<float> out(static_cast<size_t>(0.15 * kRate));
  uint32_t seed = 29;
  for (size_t i = 0; i < out.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    out[i] = 0.6f * noise * std::exp(-float(i) / (0.03f * kRate));
  }
  return out;
}

std::vector<float> makeStep() {
  std::vector<float> out(static_cast<size_t>(0.1 * kRate), 0.0f);
  addTone(out, 0.0, 0.1, 90.0, 0.7f);
  return out;
}

std::vector<float> makeCoin() {
  std::vector<float> out(static_cast<size_t>(0.3 * kRate), 0.0f);
  addTone(out, 0.0, 0.08, frequencyOf(83), 0.4f);
  addTone(out, 0.08, 0.22, frequencyOf(88), 0.4f);
  return out;
}

constexpr const char* kUsage =
    "usage: mkaudio <music folder> <effects folder>\n"
    "  writes tune.ogg and jingle.ogg into the first, hit.wav, step.wav and coin.wav into the second\n"
    "  (each folder is made when missing)\n"
    "exit status: 0 written, 1 a folder cannot be made or a file written (nothing new is left behind),\n"
    "             2 wrong arguments\n";

// Writes the files, making the folders first, and puts them in place once all are written; false, with
// a line naming what failed and why, at the first failure.
bool writeAll(tools::MadeByRun& made, const std::string& music, const std::string& effects) {
  std::string error;
  for (const std::string& folder : {music, effects}) {
    if (!made.makeFolders(folder, error)) {
      std::cerr << "mkaudio: cannot make the folder " << folder << ": " << error << "\n";
      return false;
    }
  }
  const auto write = [&](const std::string& path, const std::string& bytes) {
    if (made.writeFile(path, bytes, error)) return true;
    std::cerr << "mkaudio: cannot write " << path << ": " << error << "\n";
    return false;
  };
  const auto writeOgg = [&](const std::string& path, void (*make)(std::vector<float>&, std::vector<float>&)) {
    std::vector<float> left, right;
    std::string ogg;
    make(left, right);
    if (encodeOgg(left, right, ogg)) return write(path, ogg);
    std::cerr << "mkaudio: cannot encode " << path << ": the Vorbis encoder refuses 44.1 kHz stereo\n";
    return false;
  };
  const bool written =
      writeOgg(music + "/tune.ogg", makeTune) && writeOgg(music + "/jingle.ogg", makeJingle) &&
      write(effects + "/hit.wav", wavFile(makeHit())) && write(effects + "/step.wav", wavFile(makeStep())) &&
      write(effects + "/coin.wav", wavFile(makeCoin()));
  if (!written) return false;
  if (made.putInPlace(error)) return true;
  std::cerr << "mkaudio: " << error << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::cerr << "mkaudio: unknown option " << argv[i] << "\n" << kUsage;
      return 2;
    }
  }
  if (argc != 3) {
    std::cerr << "mkaudio: expected the music folder and the effects folder\n" << kUsage;
    return 2;
  }
  tools::MadeByRun made;
  if (writeAll(made, argv[1], argv[2])) return 0;
  made.undo();
  return 1;
}
