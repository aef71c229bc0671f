#include "requests/world_settings.h"

#include "vq.h"

namespace vq {

// Key 39 maps to attribute 60 and key 35 to 61: the attribute numbers do not
// rise with the keys there.
constexpr std::array<world_setting, WORLD_SETTING_KEYS> world_attribute_keys = {{
    {VQ_WORLD_FIELD_0, "", 0},         // 0
    {VQ_WORLD_FIELD_1, "", 0},         // 1
    {VQ_WORLD_FIELD_2, "", 0},         // 2
    {VQ_WORLD_OBJECT_PATH, nullptr, 0},  // 3: the build's default object path
    {NO_ATTRIBUTE, nullptr, 0},        // 4
    {VQ_WORLD_FIELD_5, nullptr, 10080},  // 5
    {VQ_WORLD_FIELD_6, "", 0},         // 6
    {VQ_WORLD_FIELD_7, "", 0},         // 7
    {VQ_WORLD_FIELD_8, "", 0},         // 8
    {NO_ATTRIBUTE, nullptr, 0},        // 9
    {VQ_WORLD_FIELD_10, "", 0},        // 10
    {VQ_WORLD_FIELD_11, nullptr, 0},   // 11
    {VQ_WORLD_FIELD_12, nullptr, 0},   // 12
    {VQ_WORLD_FIELD_13, nullptr, 178},  // 13
    {VQ_WORLD_FIELD_14, nullptr, 0},   // 14
    {VQ_WORLD_FIELD_15, nullptr, 0},   // 15
    {NO_ATTRIBUTE, nullptr, 0},        // 16
    {VQ_WORLD_FIELD_17, nullptr, 0},   // 17
    {VQ_WORLD_FIELD_18, "", 0},        // 18
    {VQ_WORLD_FIELD_19, nullptr, 0},   // 19
    {VQ_WORLD_FIELD_20, "", 0},        // 20
    {VQ_WORLD_FIELD_21, nullptr, 0},   // 21
    {VQ_WORLD_FIELD_22, nullptr, 0},   // 22: data, no bytes
    {VQ_WORLD_FIELD_23, nullptr, 1},   // 23
    {VQ_WORLD_FIELD_24, nullptr, 1},   // 24
    {VQ_WORLD_FIELD_25, "", 0},        // 25
    {VQ_WORLD_FIELD_26, "", 0},        // 26
    {VQ_WORLD_FIELD_27, nullptr, 0},   // 27
    {NO_ATTRIBUTE, nullptr, 0},        // 28
    {VQ_WORLD_FIELD_29, nullptr, 1500},  // 29
    {VQ_WORLD_FIELD_30, nullptr, 0},   // 30
    {VQ_WORLD_FIELD_31, nullptr, 1},   // 31
    {VQ_WORLD_FIELD_32, nullptr, 1},   // 32
    {VQ_WORLD_FIELD_33, nullptr, 1},   // 33
    {NO_ATTRIBUTE, nullptr, 0},        // 34
    {VQ_WORLD_FIELD_35, nullptr, 1},   // 35
    {VQ_WORLD_FIELD_36, "", 0},        // 36
    {VQ_WORLD_FIELD_37, nullptr, 0},   // 37
    {VQ_WORLD_FIELD_38, "*", 0},       // 38
    {VQ_WORLD_FIELD_39, nullptr, 0},   // 39
}};

}  // namespace vq
