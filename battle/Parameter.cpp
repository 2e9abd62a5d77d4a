/*
 * Keeps an integer value within its bounds and owns its array of conditions. setBounds derives the
 * range from the bounds and clamps the value, and set clamps only when the range is not 0. The
 * moves hand the condition array over, so two parameters never hold the same one.
 */
#include "battle/Parameter.h"

#include <utility>

namespace tv {

Parameter::~Parameter() { freeConditions(); }

Parameter::Parameter(Parameter&& other) noexcept
    : value(other.value),
      min(other.min),
      max(other.max),
      range(other.range),
      conditionCount(std::exchange(other.conditionCount, 0u)),
      conditions(std::exchange(other.conditions, nullptr)),
      conditionLimit(other.conditionLimit),
      flag(other.flag) {}

Parameter& Parameter::operator=(Parameter&& other) noexcept {
  if (this != &other) {
    // The target's own conditions are freed first, or they would leak.
    freeConditions();
    value = other.value;
    min = other.min;
    max = other.max;
    range = other.range;
    conditionCount = std::exchange(other.conditionCount, 0u);
    conditions = std::exchange(other.conditions, nullptr);
    conditionLimit = other.conditionLimit;
    flag = other.flag;
  }
  return *this;
}

void Parameter::freeConditions() {
  delete[] conditions;
  conditions = nullptr;
  conditionCount = 0;
}

void Parameter::set(int32_t v) {
  // Equal bounds leave the value unclamped: with bounds 5 and 5, a value of 9 stays 9.
  if (range != 0.0f) {
    if (v < min) {
      v = min;
    } else if (v > max) {
      v = max;
    }
  }
  value = v;
}

void Parameter::setBounds(int32_t newMin, int32_t newMax) {
  min = newMin;
  max = newMax;
  if (newMin != newMax) {
    // The difference in 64 bits: bounds far apart would overflow a 32-bit subtraction.
    range = static_cast<float>(static_cast<int64_t>(newMax) - static_cast<int64_t>(newMin));
    set(value);
  } else {
    range = 0.0f;
  }
}

void Parameter::define(int32_t newMin, int32_t newMax, int32_t newFlag) {
  setBounds(newMin, newMax);
  flag = newFlag;
}

void Parameter::initFromDefine(const ParameterDefine& def) {
  // The bounds are set first, so the initial value is clamped by them: bounds 0 to 100 with an
  // initial value of 150 store 100.
  setBounds(def.min, def.max);
  set(def.initial);
  flag = def.flag;
}

void Parameter::setConditionCount(int32_t n, int32_t newLimit) {
  // A negative count is taken as 0.
  const uint32_t count = n < 0 ? 0u : static_cast<uint32_t>(n);
  if (count != conditionCount) {
    freeConditions();
    conditionLimit = 1;
    if (count == 0) return;
    conditions = new ParameterCondition[count];
    conditionCount = count;
    conditionLimit = newLimit;
    return;
  }
  // With the same count, the existing conditions are kept as they are.
  conditionLimit = count == 0 ? 1 : newLimit;
}

float Parameter::rate() const {
  if (range == 0.0f) return 0.0f;
  // The difference is taken in 64 bits: min 0, max 200 and value 50 give 50 / 200 = 0.25.
  const auto difference = static_cast<float>(static_cast<int64_t>(value) - static_cast<int64_t>(min));
  return difference / range;
}

}  // namespace tv
