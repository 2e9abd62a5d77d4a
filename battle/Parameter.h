// Integer parameters of the battle's game rules (health, gauges, counters): one table owned by the
// engine for the system, one per player made from the engine's player definitions. The engine gives
// them no meaning; it only keeps each value inside its bounds. A parameter whose bounds are equal is
// not clamped (its range is 0).
#pragma once

#include <cstdint>

namespace tv {

// Gates changes made by notify lists; index -1 and factor 1 when new.
struct ParameterCondition {
  int32_t index = -1;
  float factor = 1.0f;
};

// A player parameter definition; all 0 when new.
struct ParameterDefine {
  int32_t initial = 0;
  int32_t min = 0;
  int32_t max = 0;
  int32_t flag = 0;
};

struct Parameter {
  Parameter() = default;
  ~Parameter();
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;
  // Takes the value, bounds, range, flag, conditions and limit; the source keeps no conditions.
  Parameter(Parameter&& other) noexcept;
  Parameter& operator=(Parameter&& other) noexcept;

  // Stores v, clamped into [min, max] when the range is not 0.
  void set(int32_t v);
  // Stores the bounds (clamping the value when they differ) and the flag.
  void define(int32_t newMin, int32_t newMax, int32_t newFlag);
  // The bounds of the definition, then its initial value through set, then its flag.
  void initFromDefine(const ParameterDefine& def);
  // A different count renews the conditions (n of them, all new); the same count keeps them. The
  // limit becomes the given one, or 1 when there are no conditions.
  void setConditionCount(int32_t n, int32_t newLimit);
  // (value - min) / range in single precision; 0 when the range is 0.
  float rate() const;

  int32_t value = 0;
  int32_t min = 0;
  int32_t max = 0;
  float range = 0.0f;
  uint32_t conditionCount = 0;
  ParameterCondition* conditions = nullptr;
  int32_t conditionLimit = 1;
  int32_t flag = 0;

 private:
  void setBounds(int32_t newMin, int32_t newMax);
  void freeConditions();
};

}  // namespace tv
