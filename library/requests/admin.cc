// Administering the service: the universe's list of worlds, the settings of
// the world the instance is connected to, the universe's settings, and
// ejections from the universe.
#include <cstdio>

#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "requests/request.h"
#include "requests/world_settings.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "vq.h"

namespace vq {
namespace {

// The world settings a settings change sends back, in the order the world
// reads them. Setting 0 goes out twice, as the world expects it. The
// read-only settings are the world's own and never go back.
constexpr int world_settings_sent[] = {
    VQ_WORLD_FIELD_0,  VQ_WORLD_FIELD_1,  VQ_WORLD_FIELD_2,  VQ_WORLD_OBJECT_PATH,
    VQ_WORLD_FIELD_0,  VQ_WORLD_FIELD_5,  VQ_WORLD_FIELD_6,  VQ_WORLD_FIELD_7,
    VQ_WORLD_FIELD_8,  VQ_WORLD_FIELD_10, VQ_WORLD_FIELD_18, VQ_WORLD_FIELD_11,
    VQ_WORLD_FIELD_12, VQ_WORLD_FIELD_13, VQ_WORLD_FIELD_15, VQ_WORLD_FIELD_20,
    VQ_WORLD_FIELD_22, VQ_WORLD_FIELD_23, VQ_WORLD_FIELD_24, VQ_WORLD_FIELD_25,
    VQ_WORLD_FIELD_26, VQ_WORLD_FIELD_29, VQ_WORLD_FIELD_31, VQ_WORLD_FIELD_32,
    VQ_WORLD_FIELD_33, VQ_WORLD_FIELD_35, VQ_WORLD_FIELD_36, VQ_WORLD_FIELD_38,
    VQ_WORLD_FIELD_39,
};

// Worlds of older builds do not know setting 38.
constexpr int FIRST_BUILD_WITH_FIELD_38 = 19;

// The universe settings a settings change sends: the first four as decimal
// numbers under keys 0 to 3, then the text under key 4.
constexpr int universe_numbers_sent[] = {VQ_UNIVERSE_FIELD_0, VQ_UNIVERSE_FIELD_1,
                                         VQ_UNIVERSE_FIELD_2, VQ_UNIVERSE_FIELD_3};
constexpr int UNIVERSE_TEXT_KEY = 4;

// "-2147483648" and its terminator.
constexpr int DECIMAL_TEXT_SIZE = 12;

// The first key whose setting the attribute holds.
int world_setting_key(int attribute) {
  for (int key = 0; key < WORLD_SETTING_KEYS; ++key) {
    if (world_attribute_keys[key].attribute == attribute) return key;
  }
  return NO_ATTRIBUTE;
}

// Adds one setting to the settings message under construction. Its result is
// not looked at: a failure stays in the stream's status and is reported when
// the message is finished.
void add_world_setting(stream* world, const attribute_block* settings, int attribute) {
  const int key = world_setting_key(attribute);
  switch (attribute_types[attribute].type) {
    case ATTR_STRING:
      stream_send(world, FT_KEYED_STRING, key, attr_get_string(settings, attribute), FT_END);
      break;
    case ATTR_INT: {
      char decimal[DECIMAL_TEXT_SIZE];
      std::snprintf(decimal, sizeof decimal, "%d", attr_get_int(settings, attribute));
      stream_send(world, FT_KEYED_STRING, key, decimal, FT_END);
      break;
    }
    case ATTR_BOOL:
      stream_send(world, FT_KEYED_STRING, key, attr_get_int(settings, attribute) != 0 ? "Y" : "N",
                  FT_END);
      break;
    case ATTR_DATA: {
      // The key byte, then the bytes with their count: the layout of a keyed
      // text.
      int length = 0;
      const unsigned char* bytes = attr_get_data(settings, attribute, &length);
      stream_send(world, FT_BYTE, key, FT_DATA, length, bytes, FT_END);
      break;
    }
    default:
      break;
  }
}

}  // namespace
}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_world_list(void) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  handler_scope scope;
  result = stream_send(requester->universe_stream, FT_BEGIN, universe_out::MSG_WORLD_LIST_REQUEST,
                       FT_FINISH);
  if (result != RC_SUCCESS) return result;
  if (callback_installed(VQ_CALLBACK_WORLD_LIST)) return RC_SUCCESS;
  result = wait_universe_reply(requester, universe_in::MSG_WORLD_LIST);
  if (result != RC_SUCCESS) return result;
  return requester->last_universe_reason;
}

extern "C" VQ_API int vq_world_attributes_change(void) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  // Sent whatever the world state, also while the world login is unanswered;
  // without a world stream the first send fails with RC_NO_STREAM.
  stream* world = requester->world_stream;
  result = stream_send(world, FT_BEGIN, world_out::MSG_WORLD_ATTRIBUTES_CHANGE, FT_END);
  if (result != RC_SUCCESS) return result;
  const attribute_block* settings = requester->attributes;
  for (int attribute : world_settings_sent) {
    if (attribute == VQ_WORLD_FIELD_38 && requester->world_build < FIRST_BUILD_WITH_FIELD_38) {
      continue;
    }
    add_world_setting(world, settings, attribute);
  }
  return stream_send(world, FT_FINISH);
}

extern "C" VQ_API int vq_universe_attributes_change(void) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  stream* universe = requester->universe_stream;
  const attribute_block* settings = requester->attributes;
  // Failures of the parts stay in the stream's status; the finish reports them.
  stream_send(universe, FT_BEGIN, universe_out::MSG_UNIVERSE_ATTRIBUTES_CHANGE, FT_END);
  int key = 0;
  for (int attribute : universe_numbers_sent) {
    char decimal[DECIMAL_TEXT_SIZE];
    std::snprintf(decimal, sizeof decimal, "%d", attr_get_int(settings, attribute));
    stream_send(universe, FT_KEYED_STRING, key, decimal, FT_END);
    ++key;
  }
  return stream_send(universe, FT_KEYED_STRING, UNIVERSE_TEXT_KEY,
                     attr_get_string(settings, VQ_UNIVERSE_FIELD_4), FT_FINISH);
}

extern "C" VQ_API int vq_universe_ejection_add(void) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  const attribute_block* ejection = requester->attributes;
  return stream_send(requester->universe_stream, FT_BEGIN, universe_out::MSG_UNIVERSE_EJECTION_ADD,
                     FT_INT, attr_get_int(ejection, VQ_EJECTION_PARAMETER_1), FT_INT,
                     attr_get_int(ejection, VQ_EJECTION_PARAMETER_2), FT_FINISH);
}
