// Animation blocks: the builder that validates a body, attaching and detaching, the per-frame step of
// a sprite tree (children run on their parent's advance) and one frame of a block in 1/1024 frames.
#include "velsprite/velSpriteAnimation.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "velsprite/velSpriteInternal.h"

namespace {

constexpr uint32_t kTrackWidths[VEL_SPRITE_TRACK_COUNT] = {2, 2, 2, 3, 1, 3, 1};

float asFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

bool isListACode(uint32_t code) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 9:
    case 10:
    case 12:
    case 15:
    case 16:
      return true;
    default:
      return false;
  }
}

uint32_t listAEventWords(uint32_t code) { return code == 15 || code == 16 ? 4 : 3; }

void notImplemented() { velLogPuts(VEL_LOG_ERROR, u"Error: Not Implemented."); }

// The event after the one at index in a list ending at end, or -1.
int32_t nextEvent(uint32_t index, uint32_t words, uint32_t end) {
  const uint32_t next = index + words;
  return next < end ? static_cast<int32_t>(next) : -1;
}

int32_t firstEvent(const VelSpriteAnimation* b, uint32_t header) {
  const uint32_t end = b->words[header];
  return header + 2 < end ? static_cast<int32_t>(header + 2) : -1;
}

void applyListA(VelSprite* s, const VelSpriteAnimation* b, const uint32_t* e) {
  const uint32_t code = e[1];
  const uint32_t value = e[2];
  switch (code) {
    case 1:
      s->flags = value != 0 ? (s->flags | VEL_SPRITE_KEEP_ALIVE) : (s->flags & ~VEL_SPRITE_KEEP_ALIVE);
      break;
    case 2:
      velSpriteSetRect(s, b->rects[value]);  // the builder checked the slot
      break;
    case 3:
      velSpriteSetLevel(s, static_cast<int32_t>(value));
      break;
    case 4:
      velSpriteSetShow(s, value != 0);
      break;
    case 9:
      velSpriteSetBlend(s, static_cast<int32_t>(value));
      break;
    case 10:
      s->alphatest = static_cast<int32_t>(value);
      s->flags |= VEL_SPRITE_DIRTY;
      break;
    case 12:
      velSpriteSetScaling(s, static_cast<int32_t>(value));
      break;
    case 15:
      velSpriteSetReverse(s, value != 0, e[3] != 0);
      break;
    case 16:
      velSpriteSetRectReverse(s, value != 0, e[3] != 0);
      break;
    default:
      notImplemented();
      break;
  }
}

void writeTrack(VelSprite* s, uint32_t track, const float* v) {
  switch (track) {
    case 0:
      velSpriteSetOrigin(s, v[0], v[1]);
      break;
    case 1:
      velSpriteSetPos(s, v[0], v[1]);
      break;
    case 2:
      velSpriteSetScale(s, v[0], v[1]);
      break;
    case 3:
      for (int32_t axis = 0; axis < 3; ++axis) velSpriteSetRotation(s, axis, v[axis]);
      break;
    case 4:
      s->alphatestThreshold = v[0];
      s->flags |= VEL_SPRITE_DIRTY;
      break;
    case 5:
      velSpriteSetColor(s, v[0], v[1], v[2]);
      break;
    default:
      velSpriteSetAlpha(s, v[0]);
      break;
  }
}

// Validation of a list of events; every event's start is checked against the loop index.
bool checkList(const uint32_t* body, uint32_t bodyCount, uint32_t header, uint32_t rectCount, bool listA,
               const char** why) {
  if (header > bodyCount || bodyCount - header < 2) {
    *why = "list header past the end";
    return false;
  }
  const uint32_t end = body[header];
  const int32_t loop = static_cast<int32_t>(body[header + 1]);
  if (end < header + 2 || end > bodyCount) {
    *why = "list end out of range";
    return false;
  }
  bool loopFound = loop == -1;
  uint32_t i = header + 2;
  while (i < end) {
    if (end - i < 3) {
      *why = "event cut by the list end";
      return false;
    }
    const uint32_t code = body[i + 1];
    uint32_t words = 3;
    if (listA) {
      if (!isListACode(code)) {
        *why = "unknown event code";
        return false;
      }
      words = listAEventWords(code);
      if (end - i < words) {
        *why = "event cut by the list end";
        return false;
      }
      if (code == 2 && body[i + 2] >= rectCount) {
        *why = "rect slot out of range";
        return false;
      }
    } else if (code != 0 && code != 17) {
      *why = "unknown event code";
      return false;
    }
    if (loop >= 0 && static_cast<uint32_t>(loop) == i) loopFound = true;
    i += words;
  }
  if (!loopFound) {
    *why = "loop index is no event of the list";
    return false;
  }
  return true;
}

bool checkTrack(const uint32_t* body, uint32_t bodyCount, uint32_t start, uint32_t width, int64_t* cycle,
                const char** why) {
  if (start > bodyCount || bodyCount - start < 2) {
    *why = "track header past the end";
    return false;
  }
  const uint32_t size = body[start];
  const int32_t loop = static_cast<int32_t>(body[start + 1]);
  const uint32_t keyWords = 2 + 4 * width;
  if (size < 2 || size > bodyCount - start || (size - 2) % keyWords != 0) {
    *why = "track size out of range";
    return false;
  }
  if (loop != -1 && (loop < 2 || static_cast<uint32_t>(loop) >= size || (loop - 2) % keyWords != 0)) {
    *why = "track loop index is no key";
    return false;
  }
  *cycle = 0;
  int64_t sum = 0;
  bool timed = true;
  for (uint32_t k = 2; k < size; k += keyWords) {
    const uint32_t duration = body[start + k];
    const uint32_t kind = body[start + k + 1];
    if (duration > VEL_SPRITE_ANIMATION_MAX_FRAMES || kind > 2) {
      *why = duration > VEL_SPRITE_ANIMATION_MAX_FRAMES ? "key duration out of range" : "unknown key kind";
      return false;
    }
    if (loop != -1 && k >= static_cast<uint32_t>(loop)) {
      sum += static_cast<int64_t>(duration) * 1024;
      if (duration == 0) timed = false;
    }
  }
  if (loop != -1 && timed) *cycle = sum;
  return true;
}

// List B events one frame may fire. Speed events can keep a looping list from ever running out of
// advance (a rescale may grow what is left faster than a pass uses it): past this many events the
// frame wraps once more and stops looping.
constexpr int64_t kMaxLoopEvents = 1 << 12;

// Steps 3-8 of a frame after the list A pass: list B, the countdown and the tracks.
void stepListBAndTracks(VelSprite* s, float rate, int64_t T) {
  VelSpriteAnimation* b = s->animation;
  VelSpriteAnimationState* st = s->animationState;
  const uint32_t* words = b->words;
  const int64_t length = st->length1024;
  const int64_t start = static_cast<int64_t>(b->loopStart) * 1024;
  const bool loops = b->loopStart < b->length;
  const uint32_t endB = words[b->listB];
  const int32_t loopB = static_cast<int32_t>(words[b->listB + 1]);

  const int64_t step = velSpriteRoundToInt(static_cast<double>(s->animationSpeed * rate * 1024.0f));
  int64_t target = T + step;
  int64_t advanced = 0;
  int64_t last = T;
  int64_t remaining = step;
  int64_t countdownStart = 0;
  const int64_t span = length - start;
  // A pass from the loop index fires the events up to the first one later than target. When two
  // such passes in a row fire the same events and change no speed, every value after the second is
  // the one after the first shifted by one span: last is back at the pass's last event, target and
  // remaining are a span less, advanced a span more (a pass that fires nothing only moves target).
  // Passes repeat so for as long as target stays at or past both the latest fired event and the
  // length; they are folded in one step.
  bool previousRepeatable = false;
  int32_t previousEnd = 0;
  int64_t fired = 0;
  bool fromLoop = false;
  for (;;) {
    int64_t passLatest = INT64_MIN;
    bool passFired = false, passSpeed = false, passCountdown = false;
    while (st->nextB >= 0 && static_cast<int32_t>(words[st->nextB]) <= target) {
      const uint32_t* e = words + st->nextB;
      const int64_t time = static_cast<int32_t>(e[0]);
      const int64_t delta = time - last;
      ++fired;
      passFired = true;
      passLatest = std::max(passLatest, time);
      last = time;
      advanced += delta;
      remaining -= delta;
      if (e[1] == 0) {
        st->countdown = static_cast<int64_t>(static_cast<int32_t>(e[2])) * 1024;
        countdownStart = advanced;
        passCountdown = true;
      } else if (e[1] == 17) {
        const float before = s->animationSpeed * rate;
        s->animationSpeed = asFloat(e[2]);
        const float after = s->animationSpeed * rate;
        if (remaining > 0) {
          const int64_t rescaled = velSpriteRoundToInt(
              static_cast<double>(after) / static_cast<double>(before) * static_cast<double>(remaining));
          passSpeed = passSpeed || rescaled != remaining;
          remaining = rescaled;
          target = last + remaining;
        }
        passSpeed = passSpeed || before != after;
      } else {
        notImplemented();
      }
      st->nextB = nextEvent(st->nextB, 3, endB);
    }
    if (target >= length) {
      s->flags |= VEL_SPRITE_LIST_B_END;
      if (loops && loopB != -1) {
        const int32_t passEnd = st->nextB;
        const bool repeatable = fromLoop && !passSpeed;
        const bool same = repeatable && (!passFired || (previousRepeatable && passEnd == previousEnd));
        st->nextB = loopB;
        if (fired >= kMaxLoopEvents) break;
        target += start - length;
        last = target - remaining;
        const int64_t threshold = std::max(passLatest, length);
        if (same && target >= threshold + span) {
          const int64_t k = (target - threshold) / span;
          target -= k * span;
          if (passFired) {  // last stays at the pass's last event
            remaining -= k * span;
            advanced += k * span;
            if (passCountdown) countdownStart += k * span;
          } else {
            last -= k * span;
          }
        }
        previousRepeatable = repeatable;
        previousEnd = passEnd;
        fromLoop = true;
        continue;
      }
      st->nextB = -1;
    }
    break;
  }
  advanced += remaining;
  int64_t over = 0;
  if (st->countdown >= 0) {
    const int64_t elapsed = advanced - countdownStart;
    if (st->countdown > elapsed) {
      st->countdown -= elapsed;
    } else {
      const int64_t end = st->countdown + countdownStart;
      over = advanced - end;
      st->countdown = -1;
      s->flags |= VEL_SPRITE_COUNTDOWN_END;
      advanced = end;
    }
  }
  float values[3];
  for (uint32_t t = 0; t < VEL_SPRITE_TRACK_COUNT; ++t) {
    if (velSpriteStepTrack(values, kTrackWidths[t], b, t, &st->tracks[t], advanced)) writeTrack(s, t, values);
  }
  st->advance = over + advanced;
  st->startTime = T;
  st->time = T + advanced;
}

// Step 5 of a sprite's frame: the keep-alive hold follows whether anything below still animates.
bool updateKeepAlive(VelSprite* s) {
  if ((s->flags & VEL_SPRITE_ANIMATING) && (s->flags & VEL_SPRITE_KEEP_ALIVE)) {
    if ((s->flags & VEL_SPRITE_KEEP_ALIVE_HELD) == 0) {
      ++s->holderCount;
      s->flags |= VEL_SPRITE_KEEP_ALIVE_HELD;
    }
    return false;
  }
  if (s->flags & VEL_SPRITE_KEEP_ALIVE_HELD) {
    s->flags &= ~VEL_SPRITE_KEEP_ALIVE_HELD;
    if (velSpriteDropHolder(&s->holderCount, &s->scriptCount)) {
      velSpriteDestroy(s);
      return true;
    }
  }
  return false;
}

// Steps 1-3 of a sprite's frame: its own block, which sets the rate its children run at.
void stepOwn(VelSprite* s, float rate) {
  s->flags &= ~VEL_SPRITE_ANIMATING;
  if (s->animation == nullptr) {
    s->effectiveSpeed = s->animationSpeed * rate;
    return;
  }
  const bool ended = velSpriteStepAnimation(s, rate);
  s->effectiveSpeed = static_cast<float>(s->animationState->advance) / 1024.0f;
  if (ended) {
    velSpriteAttachAnimation(s, nullptr);
  } else {
    s->flags |= VEL_SPRITE_ANIMATING;
  }
}

}  // namespace

VelSpriteAnimation* velSpriteBuildAnimation(VelSpriteRenderer* renderer, uint32_t length, uint32_t loopStart,
                                            VelSpriteRect* const* rects, const uint32_t* body,
                                            uint32_t bodyCount) {
  const char* why = nullptr;
  int64_t cycles[VEL_SPRITE_TRACK_COUNT] = {};
  uint32_t trackStarts[VEL_SPRITE_TRACK_COUNT] = {};
  uint32_t n = 0;
  uint32_t position = 0;
  if (body == nullptr || bodyCount == 0) {
    why = "empty body";
  } else if (length > VEL_SPRITE_ANIMATION_MAX_FRAMES) {
    why = "length out of range";
  } else if ((n = body[0]) > bodyCount - 1) {
    why = "rect count past the end";
  } else {
    for (uint32_t i = 0; i < n && why == nullptr; ++i) {
      if (rects == nullptr || rects[i] == nullptr || rects[i]->renderer != renderer)
        why = "rect of another renderer";
    }
  }
  if (why == nullptr && checkList(body, bodyCount, n + 1, n, true, &why) &&
      checkList(body, bodyCount, body[n + 1], n, false, &why)) {
    position = body[body[n + 1]];
    for (uint32_t t = 0; t < VEL_SPRITE_TRACK_COUNT && why == nullptr; ++t) {
      if (checkTrack(body, bodyCount, position, kTrackWidths[t], &cycles[t], &why)) {
        trackStarts[t] = position;
        position += body[position];
      }
    }
    if (why == nullptr && position != bodyCount) why = "words after the last track";
  }
  if (why != nullptr) {
    velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] malformed animation block(%s)", "velSpriteBuildAnimation",
                 why);
    return nullptr;
  }
  // One heap block: the record, the rect slots, the words.
  const size_t bytes = sizeof(VelSpriteAnimation) + sizeof(VelSpriteRect*) * n + sizeof(uint32_t) * bodyCount;
  auto* b = static_cast<VelSpriteAnimation*>(velMemoryCheck(std::malloc(bytes)));
  b->holderCount = 0;
  b->scriptCount = 1;
  b->renderer = renderer;
  b->length = length;
  b->loopStart = loopStart;
  b->rects = reinterpret_cast<VelSpriteRect**>(b + 1);
  b->words = reinterpret_cast<uint32_t*>(b->rects + n);
  b->wordCount = bodyCount;
  std::memcpy(b->words, body, sizeof(uint32_t) * bodyCount);
  for (uint32_t i = 0; i < n; ++i) {
    b->rects[i] = rects[i];
    b->words[1 + i] = i;
    ++rects[i]->holderCount;
  }
  b->listA = n + 1;
  b->listB = body[n + 1];
  std::memcpy(b->tracks, trackStarts, sizeof(trackStarts));
  std::memcpy(b->cycles, cycles, sizeof(cycles));
  velListAppend(&renderer->animations, b);
  return b;
}

void velSpriteReleaseAnimation(VelSpriteAnimation* b) {
  if (velSpriteDropScript(&b->holderCount, &b->scriptCount)) velSpriteDestroyAnimation(b);
}

void velSpriteDestroyAnimation(VelSpriteAnimation* b) {
  const uint32_t n = b->words[0];
  for (uint32_t i = 0; i < n; ++i) {
    VelSpriteRect* rect = b->rects[i];
    if (velSpriteDropHolder(&rect->holderCount, &rect->scriptCount)) velSpriteDestroyRect(rect);
  }
  velListUnlink(&b->renderer->animations, b);
  std::free(b);
}

void velSpriteDetachAnimation(VelSprite* s) {
  VelSpriteAnimation* old = s->animation;
  s->animation = nullptr;
  s->flags &= ~VEL_SPRITE_KEEP_ALIVE;
  if (s->animationState != nullptr) {
    velSpriteFree(VEL_SPRITE_POOL_ANIMATION_STATES, s->animationState);
    s->animationState = nullptr;
  }
  if (old != nullptr && velSpriteDropHolder(&old->holderCount, &old->scriptCount))
    velSpriteDestroyAnimation(old);
}

void velSpriteAttachAnimation(VelSprite* s, VelSpriteAnimation* b) {
  if (b != nullptr && b->renderer != s->renderer) return;
  // The new block's hold comes first: re-attaching the block a sprite already plays must not let
  // the detach destroy it.
  if (b != nullptr) ++b->holderCount;
  velSpriteDetachAnimation(s);
  if (b == nullptr) return;
  s->animation = b;
  s->flags &= ~(VEL_SPRITE_LIST_A_LAST | VEL_SPRITE_LIST_B_END | VEL_SPRITE_COUNTDOWN_END);
  if ((s->flags & VEL_SPRITE_KEEP_ALIVE_HELD) == 0) {
    ++s->holderCount;
    s->flags |= VEL_SPRITE_KEEP_ALIVE_HELD;
  }
  auto* st = static_cast<VelSpriteAnimationState*>(velSpriteAllocate(VEL_SPRITE_POOL_ANIMATION_STATES));
  st->advance = 0;
  st->startTime = 0;
  st->time = 0;
  st->length1024 = static_cast<int64_t>(b->length) * 1024;
  st->countdown = -1;
  st->nextA = firstEvent(b, b->listA);
  st->nextB = firstEvent(b, b->listB);
  for (uint32_t t = 0; t < VEL_SPRITE_TRACK_COUNT; ++t) {
    st->tracks[t].key = b->words[b->tracks[t]] > 2 ? 2 : -1;
    st->tracks[t].lastKey = -1;
    st->tracks[t].time = 0;
  }
  s->animationState = st;
}

bool velSpriteStepAnimation(VelSprite* s, float rate) {
  VelSpriteAnimation* b = s->animation;
  VelSpriteAnimationState* st = s->animationState;
  const uint32_t* words = b->words;
  const int64_t length = st->length1024;
  const int64_t start = static_cast<int64_t>(b->loopStart) * 1024;
  const bool loops = b->loopStart < b->length;
  const uint32_t endA = words[b->listA];
  const int32_t loopA = static_cast<int32_t>(words[b->listA + 1]);
  int64_t T = st->time;
  bool ended = (s->flags & VEL_SPRITE_COUNTDOWN_END) != 0;
  bool fromLoop = false;
  for (;;) {
    int64_t passLatest = INT64_MIN;
    while (st->nextA >= 0 && static_cast<int32_t>(words[st->nextA]) <= T) {
      const uint32_t* e = words + st->nextA;
      passLatest = std::max<int64_t>(passLatest, static_cast<int32_t>(e[0]));
      st->nextA = nextEvent(st->nextA, listAEventWords(e[1]), endA);
      applyListA(s, b, e);
    }
    if (T >= length - 1024) s->flags |= VEL_SPRITE_LIST_A_LAST;
    if (T >= length) {
      if (!loops) {
        T = length;
        st->nextA = -1;
        ended = true;
      } else if (loopA == -1) {
        st->nextA = -1;
        T = (T - start) % (length - start) + start;
      } else {
        st->nextA = loopA;
        T = T + start - length;
        // A pass from the loop index fires the events up to the first one later than T. The passes
        // after it fire the same events for as long as T stays at or past both the latest of them
        // and the length (an event later than the length blocks the rest of the loop for good), and
        // they change nothing: the events only set values. A step many loops long skips them.
        if (fromLoop) {
          const int64_t span = length - start;
          const int64_t threshold = std::max(passLatest, length);
          if (T >= threshold) T -= ((T - threshold) / span + 1) * span;
        }
        fromLoop = true;
        continue;
      }
    }
    break;
  }
  stepListBAndTracks(s, rate, T);
  return ended;
}

bool velSpriteAnimate(VelSprite* top, float rate) {
  // Pre-order: each sprite's own block at its parent's rate; post-order: the children's activity
  // joins the parent's and the keep-alive hold follows it. No recursion: chains may be long.
  VelSprite* s = top;
  for (;;) {
    stepOwn(s, s == top ? rate : s->parent->effectiveSpeed);
    if (auto* child = static_cast<VelSprite*>(velListGetFirst(&s->children))) {
      s = child;
      continue;
    }
    for (;;) {
      const bool isTop = s == top;
      VelSprite* next = isTop ? nullptr : static_cast<VelSprite*>(velListGetNext(&s->parent->children, s));
      VelSprite* parent = s->parent;
      const uint32_t animating = s->flags & VEL_SPRITE_ANIMATING;
      const bool destroyed = updateKeepAlive(s);
      if (isTop) return destroyed;
      if (!destroyed) parent->flags |= animating;
      if (next != nullptr) {
        s = next;
        break;
      }
      s = parent;
    }
  }
}

void velSpriteEvalKey(float* out, uint32_t width, const uint32_t* key, int64_t time, bool asStep) {
  const uint32_t duration = key[0];
  const uint32_t kind = key[1];
  const uint32_t* c = key + 2;
  if (asStep || kind == 0 || duration == 0) {
    for (uint32_t i = 0; i < width; ++i) out[i] = asFloat(c[i * 4]);
    return;
  }
  if (kind > 2) {
    notImplemented();
    return;
  }
  const float f = (static_cast<float>(time) / 1024.0f) / static_cast<float>(duration);
  for (uint32_t i = 0; i < width; ++i) {
    const float c0 = asFloat(c[i * 4]), c1 = asFloat(c[i * 4 + 1]);
    if (kind == 1) {
      out[i] = c0 + c1 * f;
    } else {
      // The third stored coefficient multiplies f³, the fourth f².
      const float c2 = asFloat(c[i * 4 + 2]), c3 = asFloat(c[i * 4 + 3]);
      out[i] = c0 + c1 * f + c3 * f * f + c2 * f * f * f;
    }
  }
}

bool velSpriteStepTrack(float* out, uint32_t width, const VelSpriteAnimation* b, uint32_t track,
                        VelSpriteTrackCursor* cursor, int64_t dt) {
  if (cursor->key < 0) return false;
  const uint32_t* t = b->words + b->tracks[track];
  const uint32_t size = t[0];
  const int32_t loop = static_cast<int32_t>(t[1]);
  const uint32_t keyWords = 2 + 4 * width;
  const uint32_t* key = t + cursor->key;
  const bool asStep = cursor->time == 0 || key[1] == 0;
  bool wrote = false;
  // A step writes only on arriving at a key, not on every frame spent in it.
  if (!asStep || cursor->key != cursor->lastKey) {
    velSpriteEvalKey(out, width, key, cursor->time, asStep);
    wrote = true;
  }
  cursor->time += dt;
  int64_t duration = static_cast<int64_t>(key[0]) * 1024;
  if (duration == 0) {
    cursor->key = -1;
    return wrote;
  }
  if (cursor->time >= duration) {
    cursor->lastKey = cursor->key;
    do {
      cursor->time -= duration;
      uint32_t next = static_cast<uint32_t>(cursor->key) + keyWords;
      if (next >= size) {
        if (loop == -1) {
          cursor->key = -1;
          break;
        }
        next = static_cast<uint32_t>(loop);
        // Whole passes through the loop's keys end where they began.
        if (b->cycles[track] > 0 && cursor->time >= b->cycles[track]) cursor->time %= b->cycles[track];
      }
      cursor->key = static_cast<int32_t>(next);
      duration = static_cast<int64_t>(t[next]) * 1024;
      if (duration == 0) {
        cursor->time = 0;
        break;
      }
    } while (cursor->time >= duration);
  }
  return wrote;
}

VelSpriteAnimation* velSpriteFindAnimation(const VelSpriteRenderer* renderer, const void* handle) {
  for (auto* block = velSpriteFirst<VelSpriteAnimation>(&renderer->animations); block != nullptr;
       block = velSpriteNext<VelSpriteAnimation>(&renderer->animations, block)) {
    if (block == handle) return block;
  }
  return nullptr;
}
