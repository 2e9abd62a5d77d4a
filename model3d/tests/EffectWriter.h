// Writes effect definition ("EFSD") and effect data ("EFDT") files field by field for tests, fuzz
// seeds and benchmarks, and serves them to the 3D layer's file functions from memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "render3d/core/lfm.h"

namespace effectwriter {

struct Image {
  uint32_t texture = 0;
  float rect[4] = {0, 0, 1, 1};  // left, top, right, bottom
  float pivot[2] = {0.5f, 0.5f};
  uint8_t reserved[8] = {};
  float color[4] = {1, 1, 1, 1};
  uint32_t blend = 0;
};

struct ModelVertex {
  float position[3] = {0, 0, 0};
  float color[4] = {1, 1, 1, 1};
  float uv[2] = {0, 0};
};

struct Model {
  std::vector<ModelVertex> vertices;
  std::vector<uint32_t> indices;  // stored as u32, read as their low 16 bits
};

struct Definition {
  uint32_t magic = 0x44534645;
  uint32_t version = 0;
  std::vector<uint8_t> textureOptions;  // one texture per entry
  std::vector<Image> images;
  std::vector<Model> models;

  std::string plain() const;
  std::string masked() const;
};

// One event: frame, kind and the payload words in file order (floats as their bits).
struct Event {
  int32_t frame = 0;
  uint32_t kind = 0;
  std::vector<uint32_t> words;

  Event& u(uint32_t v) {
    words.push_back(v);
    return *this;
  }
  Event& i(int32_t v) { return u(uint32_t(v)); }
  Event& f(float v);
};
inline Event ev(int32_t frame, uint32_t kind) { return Event{frame, kind, {}}; }

struct Part {
  uint32_t flags = 0;
  std::vector<Event> events;
};

struct Root {
  uint32_t flags = 0;
  Part rootPart;
  std::vector<Part> parts;
};

struct Data {
  uint32_t magic = 0x54444645;
  uint32_t version = 6;
  std::vector<Root> roots;

  std::string plain() const;
  std::string masked() const;
};

// No textures (no device needed), one image over the whole texture 0 with pivot (0.5, 0.5), one
// user model (a triangle).
Definition simpleDefinition();
// One effect: a root part showing image 0 as the quad -1 at frame 0 and ending at frame 10.
Data simpleData();

// Serves named files from memory to every pack (the override sees bare names for the unnamed pack
// and "pack/name" otherwise).
class MemoryFiles : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override;
  bool OpenData(kosm::DData& stream, const char* name, uint32_t flags) override;
  std::map<std::string, std::string> files;
};

}  // namespace effectwriter
