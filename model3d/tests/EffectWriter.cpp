/*
 * Serialises the test descriptions of effect definitions and effect data into the loader's byte
 * layout, one field after another with a u32 count ahead of each list. plain gives the raw bytes
 * and masked passes them through the model writer's mask. MemoryFiles hands those stored strings
 * to the file layer by exact name.
 */
#include "model3d/tests/EffectWriter.h"

#include <cstring>

#include "model3d/tests/ModelWriter.h"

namespace effectwriter {

Event& Event::f(float v) {
  uint32_t bits;
  // The float's bit pattern is stored as a payload word, so every event word stays a uint32_t.
  std::memcpy(&bits, &v, 4);
  return u(bits);
}

std::string Definition::plain() const {
  modelwriter::Bytes b;
  b.u32(magic);
  b.u32(version);
  b.u32(uint32_t(textureOptions.size()));
  for (uint8_t option : textureOptions) b.u8(option);
  b.u32(uint32_t(images.size()));
  for (const Image& image : images) {
    b.u32(image.texture);
    b.floats(image.rect, 4);
    b.floats(image.pivot, 2);
    for (uint8_t r : image.reserved) b.u8(r);
    b.floats(image.color, 4);
    b.u32(image.blend);
  }
  b.u32(uint32_t(models.size()));
  for (const Model& model : models) {
    b.u32(uint32_t(model.vertices.size()));
    for (const ModelVertex& v : model.vertices) {
      b.floats(v.position, 3);
      b.floats(v.color, 4);
      b.floats(v.uv, 2);
    }
    b.u32(uint32_t(model.indices.size()));
    for (uint32_t index : model.indices) b.u32(index);
  }
  return b.out;
}

std::string Definition::masked() const { return modelwriter::mask(plain()); }

namespace {

void putPart(modelwriter::Bytes& b, const Part& part) {
  b.u32(part.flags);
  b.u32(uint32_t(part.events.size()));
  for (const Event& e : part.events) {
    // The frame is written signed, and the payload words follow with no count of their own.
    b.i32(e.frame);
    b.u32(e.kind);
    for (uint32_t w : e.words) b.u32(w);
  }
}

}  // namespace

std::string Data::plain() const {
  modelwriter::Bytes b;
  b.u32(magic);
  b.u32(version);
  b.u32(uint32_t(roots.size()));
  for (const Root& root : roots) {
    b.u32(root.flags);
    putPart(b, root.rootPart);
    b.u32(uint32_t(root.parts.size()));
    for (const Part& part : root.parts) putPart(b, part);
  }
  return b.out;
}

std::string Data::masked() const { return modelwriter::mask(plain()); }

Definition simpleDefinition() {
  Definition d;
  d.images.push_back(Image{});
  Model m;
  m.vertices.resize(3);
  m.vertices[1].position[0] = 1;
  m.vertices[1].uv[0] = 1;
  m.vertices[2].position[1] = 1;
  m.vertices[2].uv[1] = 1;
  m.indices = {0, 1, 2};
  d.models.push_back(m);
  return d;
}

Data simpleData() {
  Data d;
  Root root;
  // The three payload words are written in the order they are chained here.
  root.rootPart.events.push_back(ev(0, 3).u(0).i(-1).u(0));
  root.rootPart.events.push_back(ev(10, 0));
  d.roots.push_back(root);
  return d;
}

bool MemoryFiles::IsDataExist(const char* name) { return files.count(name) != 0; }

bool MemoryFiles::OpenData(kosm::DData& stream, const char* name, uint32_t) {
  auto it = files.find(name);
  // A name missing from files is reported as absent. The flags argument is ignored.
  if (it == files.end()) return false;
  modelwriter::openMemory(stream, it->second, name);
  return true;
}

}  // namespace effectwriter
