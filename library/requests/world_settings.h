// The world settings: which attribute holds the setting of each key on the
// wire, and the value it has until the world says otherwise. One table serves
// the world's settings message and the settings change request.
#pragma once

#include <array>

namespace vq {

// Keys on the wire run from 0 to 39.
inline constexpr int WORLD_SETTING_KEYS = 40;
// Marks a key that no attribute holds.
inline constexpr int NO_ATTRIBUTE = -1;

struct world_setting {
  int attribute;  // NO_ATTRIBUTE for an unused key
  // The default: a text for string attributes (null: the build's default
  // object path), a number for int and bool attributes; data defaults to none.
  const char* text_default;
  int number_default;
};

extern const std::array<world_setting, WORLD_SETTING_KEYS> world_attribute_keys;

}  // namespace vq
