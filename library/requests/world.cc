#include "requests/world.h"

#include <array>
#include <cstring>

#include "build_config.h"
#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "core/library_state.h"
#include "platform/tick.h"
#include "requests/presence.h"
#include "requests/world_settings.h"
#include "session/pump.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "transport/stream.h"
#include "util/hash.h"

namespace vq {
namespace {

using namespace world_in;

// Object coordinates travel as an offset within their cell.
constexpr int CELL_SPAN = 1000;
// Object reason codes are the world's result byte plus this.
constexpr int OBJECT_RESULT_BASE = 200;

// An avatar_table entry holds the whole name: the field allows 255
// characters, and a cut name would turn up in events as somebody else.
struct avatar_entry {
  char name[FIELD_TEXT_DESTINATION_SIZE];
};

// What a handler gets: the instance, its world stream and the number of field
// bytes after the type byte.
struct world_message {
  instance* target;
  stream* from;
  int remaining;
};

int finish(const world_message& message) {
  return stream_receive(message.from, FT_FINISH);
}

// The entry of an avatar session, or null when the session has not arrived.
avatar_entry* find_avatar(instance* target, uint16_t session) {
  hash_entry* entry = hash_find(target->avatar_table, sizeof session, &session);
  return entry != nullptr ? static_cast<avatar_entry*>(hash_data(entry)) : nullptr;
}

// The cell events come for an instance made current once, before the cell's
// first one: a handler that makes another instance current in between is
// not overruled.
void call_cell_event(instance* target, int event) {
  vq_event_handler handler = library.events[event];
  if (handler != nullptr && !target->destroyed) handler();
}

void handle_object_result(const world_message& message) {
  uint32_t number = 0;
  uint8_t result = 0;
  if (stream_receive(message.from, FT_INT, &number, FT_BYTE, &result, FT_FINISH) != RC_SUCCESS) {
    return;
  }
  instance* target = message.target;
  attr_set_int(target->attributes, VQ_OBJECT_NUMBER, static_cast<int32_t>(number));
  target->world_object_result = result == 0 ? RC_SUCCESS : result + OBJECT_RESULT_BASE;
  fire_callback(target, VQ_CALLBACK_OBJECT_RESULT, target->world_object_result);
}

void set_world_defaults(attribute_block* attributes) {
  for (const world_setting& setting : world_attribute_keys) {
    if (setting.attribute == NO_ATTRIBUTE) continue;
    switch (attribute_types[setting.attribute].type) {
      case ATTR_STRING:
        attr_set_string(attributes, setting.attribute,
                        setting.text_default != nullptr ? setting.text_default
                                                        : build_config::default_object_path);
        break;
      case ATTR_DATA:
        attr_set_data(attributes, setting.attribute, nullptr, 0);
        break;
      default:
        attr_set_int(attributes, setting.attribute, setting.number_default);
        break;
    }
  }
}

void handle_world_attributes(const world_message& message) {
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  library.current_instance = target;
  set_world_defaults(attributes);
  int remaining = message.remaining;
  while (remaining > 0) {
    uint8_t key = 0;
    int length = 0;
    // One more than the longest value, for the NUL that makes it a text.
    unsigned char value[FIELD_DATA_DESTINATION_SIZE + 1];
    if (stream_receive(message.from, FT_BYTE, &key, FT_DATA, &length, value, FT_REMAINING,
                       &remaining, FT_END) != RC_SUCCESS) {
      return;
    }
    if (key >= WORLD_SETTING_KEYS) continue;
    int attribute = world_attribute_keys[key].attribute;
    if (attribute == NO_ATTRIBUTE) continue;
    if (attribute == VQ_WORLD_FIELD_22) {
      attr_set_data(attributes, attribute, value, length);
    } else {
      value[length] = '\0';
      attr_set_from_text(attributes, attribute, reinterpret_cast<const char*>(value));
    }
  }
  // A world that does not set this keeps its object source to itself.
  if (attr_get_int(attributes, VQ_WORLD_FIELD_14) == 0) {
    attr_set_data(attributes, VQ_WORLD_FIELD_22, nullptr, 0);
    attr_set_string(attributes, VQ_WORLD_OBJECT_PATH, nullptr);
  }
  if (finish(message) != RC_SUCCESS) return;
  target->world_state = WORLD_ENTERED;
  // Set before the callback runs: a handler that enters another world there
  // clears it for that entry, and must not find it set again afterwards.
  bool first_acceptance = !target->world_entered;
  target->world_entered = true;
  if (first_acceptance) fire_callback(target, VQ_CALLBACK_ENTER, RC_SUCCESS);
  fire_event(target, VQ_EVENT_WORLD_ATTRIBUTES);
  // After a reconnection the world learns where the avatar is without the
  // application's help - unless a handler has left this connection meanwhile.
  if (target->avatar_state_sent && !target->destroyed && target->world_stream == message.from) {
    state_change_send(target);
  }
}

void handle_avatar_add(const world_message& message) {
  uint16_t session = 0;
  char name[FIELD_TEXT_DESTINATION_SIZE];
  uint32_t x = 0, y = 0, z = 0;
  int16_t rotation = 0;
  uint8_t code_1 = 0, code_2 = 0;
  if (stream_receive(message.from, FT_SHORT, &session, FT_STRING, name, FT_INT, &x, FT_INT, &y,
                     FT_INT, &z, FT_SHORT, &rotation, FT_BYTE, &code_1, FT_BYTE, &code_2,
                     FT_FINISH) != RC_SUCCESS) {
    return;
  }
  instance* target = message.target;
  // Recorded whatever the application listens to: later chat from this
  // session is reported with the name.
  int existed = 0;
  hash_entry* entry =
      hash_insert(target->avatar_table, sizeof session, &session, sizeof(avatar_entry), &existed);
  if (entry == nullptr) return;
  std::memcpy(static_cast<avatar_entry*>(hash_data(entry))->name, name, std::strlen(name) + 1);
  if (!event_installed(VQ_EVENT_AVATAR_ADD)) return;
  attribute_block* attributes = target->attributes;
  attr_set_int(attributes, VQ_AVATAR_SESSION, session);
  attr_set_string(attributes, VQ_AVATAR_NAME, name);
  attr_set_int(attributes, VQ_AVATAR_X, static_cast<int32_t>(x));
  attr_set_int(attributes, VQ_AVATAR_Y, static_cast<int32_t>(y));
  attr_set_int(attributes, VQ_AVATAR_Z, static_cast<int32_t>(z));
  attr_set_int(attributes, VQ_AVATAR_ROTATION, rotation);
  attr_set_int(attributes, VQ_AVATAR_CODE_1, code_1);
  attr_set_int(attributes, VQ_AVATAR_CODE_2, code_2);
  fire_event(target, VQ_EVENT_AVATAR_ADD);
}

void handle_avatar_delete(const world_message& message) {
  uint16_t session = 0;
  if (stream_receive(message.from, FT_SHORT, &session, FT_FINISH) != RC_SUCCESS) return;
  instance* target = message.target;
  if (!event_installed(VQ_EVENT_AVATAR_DELETE)) {
    // The avatar has left whether or not anyone listens: keeping its entry
    // would let the table grow with every session the world ever had.
    hash_remove(target->avatar_table, sizeof session, &session);
    return;
  }
  attribute_block* attributes = target->attributes;
  if (avatar_entry* avatar = find_avatar(target, session)) {
    attr_set_string(attributes, VQ_AVATAR_NAME, avatar->name);
    hash_remove(target->avatar_table, sizeof session, &session);
  }
  attr_set_int(attributes, VQ_AVATAR_SESSION, session);
  fire_event(target, VQ_EVENT_AVATAR_DELETE);
}

void handle_avatar_change(const world_message& message) {
  uint16_t session = 0;
  uint32_t x = 0, y = 0, z = 0;
  int16_t rotation = 0;
  uint8_t code_1 = 0, code_2 = 0;
  if (stream_receive(message.from, FT_SHORT, &session, FT_INT, &x, FT_INT, &y, FT_INT, &z, FT_SHORT,
                     &rotation, FT_BYTE, &code_1, FT_BYTE, &code_2, FT_FINISH) != RC_SUCCESS) {
    return;
  }
  if (!event_installed(VQ_EVENT_AVATAR_CHANGE)) return;
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  if (avatar_entry* avatar = find_avatar(target, session)) {
    attr_set_string(attributes, VQ_AVATAR_NAME, avatar->name);
  }
  attr_set_int(attributes, VQ_AVATAR_SESSION, session);
  attr_set_int(attributes, VQ_AVATAR_X, static_cast<int32_t>(x));
  attr_set_int(attributes, VQ_AVATAR_Y, static_cast<int32_t>(y));
  attr_set_int(attributes, VQ_AVATAR_Z, static_cast<int32_t>(z));
  attr_set_int(attributes, VQ_AVATAR_ROTATION, rotation);
  attr_set_int(attributes, VQ_AVATAR_CODE_1, code_1);
  attr_set_int(attributes, VQ_AVATAR_CODE_2, code_2);
  fire_event(target, VQ_EVENT_AVATAR_CHANGE);
}

void handle_chat(const world_message& message, int chat_type) {
  uint16_t session = 0;
  char text[FIELD_TEXT_DESTINATION_SIZE];
  if (stream_receive(message.from, FT_SHORT, &session, FT_STRING, text, FT_FINISH) != RC_SUCCESS) {
    return;
  }
  if (!event_installed(VQ_EVENT_CHAT)) return;
  instance* target = message.target;
  // Chat from a session this instance has not seen arrive is dropped.
  avatar_entry* avatar = find_avatar(target, session);
  if (avatar == nullptr) return;
  attribute_block* attributes = target->attributes;
  attr_set_string(attributes, VQ_AVATAR_NAME, avatar->name);
  attr_set_int(attributes, VQ_CHAT_SESSION, session);
  attr_set_string(attributes, VQ_CHAT_MESSAGE, text);
  attr_set_int(attributes, VQ_CHAT_TYPE, chat_type);
  fire_event(target, VQ_EVENT_CHAT);
}

// The fields an object record shares between the cell data and the notice
// of an added object.
struct object_record {
  uint32_t number = 0;
  uint32_t owner = 0;
  uint32_t extra_number = 0;
  int16_t x_offset = 0;
  int16_t y = 0;
  int16_t z_offset = 0;
  int16_t rotation = 0;
  char name[FIELD_TEXT_DESTINATION_SIZE] = "";
  char description[FIELD_TEXT_DESTINATION_SIZE] = "";
  char extra_text[FIELD_TEXT_DESTINATION_SIZE] = "";
};

int read_object_record(stream* from, object_record& record) {
  return stream_receive(
      from, FT_INT, &record.number, FT_INT, &record.owner, FT_INT, &record.extra_number, FT_SHORT,
      &record.x_offset, FT_SHORT, &record.y, FT_SHORT, &record.z_offset, FT_SHORT, &record.rotation,
      FT_STRING, record.name, FT_STRING, record.description, FT_STRING, record.extra_text, FT_END);
}

void store_object_record(attribute_block* attributes, const object_record& record, int cell_x,
                         int cell_z) {
  attr_set_int(attributes, VQ_OBJECT_NUMBER, static_cast<int32_t>(record.number));
  attr_set_int(attributes, VQ_OBJECT_OWNER, static_cast<int32_t>(record.owner));
  attr_set_int(attributes, VQ_OBJECT_EXTRA_NUMBER, static_cast<int32_t>(record.extra_number));
  attr_set_int(attributes, VQ_OBJECT_X, cell_x * CELL_SPAN + record.x_offset);
  attr_set_int(attributes, VQ_OBJECT_Y, record.y);
  attr_set_int(attributes, VQ_OBJECT_Z, cell_z * CELL_SPAN + record.z_offset);
  attr_set_int(attributes, VQ_OBJECT_ROTATION, record.rotation);
  attr_set_string(attributes, VQ_OBJECT_NAME, record.name);
  attr_set_string(attributes, VQ_OBJECT_DESCRIPTION, record.description);
  attr_set_string(attributes, VQ_OBJECT_EXTRA_TEXT, record.extra_text);
}

void handle_cell_data(const world_message& message) {
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  library.current_instance = target;
  int16_t cell_x = 0;
  int16_t cell_z = 0;
  uint32_t sequence = 0;
  int remaining = 0;
  if (stream_receive(message.from, FT_SHORT, &cell_x, FT_SHORT, &cell_z, FT_INT, &sequence,
                     FT_REMAINING, &remaining, FT_END) != RC_SUCCESS) {
    return;
  }
  attr_set_int(attributes, VQ_CELL_X, cell_x);
  attr_set_int(attributes, VQ_CELL_Z, cell_z);
  attr_set_int(attributes, VQ_CELL_SEQUENCE, static_cast<int32_t>(sequence));
  attr_set_int(attributes, VQ_CELL_SIZE, remaining);
  call_cell_event(target, VQ_EVENT_CELL_BEGIN);
  while (remaining > 0) {
    object_record record;
    if (read_object_record(message.from, record) != RC_SUCCESS ||
        stream_receive(message.from, FT_REMAINING, &remaining, FT_END) != RC_SUCCESS) {
      return;
    }
    store_object_record(attributes, record, cell_x, cell_z);
    call_cell_event(target, VQ_EVENT_CELL_OBJECT);
  }
  if (finish(message) != RC_SUCCESS) return;
  call_cell_event(target, VQ_EVENT_CELL_END);
}

void handle_object_add_notice(const world_message& message) {
  uint16_t session = 0;
  uint32_t sequence = 0;
  int16_t cell_x = 0;
  int16_t cell_z = 0;
  object_record record;
  if (stream_receive(message.from, FT_SHORT, &session, FT_INT, &sequence, FT_SHORT, &cell_x,
                     FT_SHORT, &cell_z, FT_END) != RC_SUCCESS ||
      read_object_record(message.from, record) != RC_SUCCESS || finish(message) != RC_SUCCESS) {
    return;
  }
  if (!event_installed(VQ_EVENT_OBJECT_ADD)) return;
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  attr_set_int(attributes, VQ_OBJECT_SESSION, session);
  attr_set_int(attributes, VQ_CELL_SEQUENCE, static_cast<int32_t>(sequence));
  attr_set_int(attributes, VQ_CELL_X, cell_x);
  attr_set_int(attributes, VQ_CELL_Z, cell_z);
  store_object_record(attributes, record, cell_x, cell_z);
  fire_event(target, VQ_EVENT_OBJECT_ADD);
}

void handle_object_delete_notice(const world_message& message) {
  uint16_t session = 0;
  uint32_t sequence = 0;
  int16_t cell_x = 0;
  int16_t cell_z = 0;
  uint32_t number = 0;
  if (stream_receive(message.from, FT_SHORT, &session, FT_INT, &sequence, FT_SHORT, &cell_x,
                     FT_SHORT, &cell_z, FT_INT, &number, FT_FINISH) != RC_SUCCESS) {
    return;
  }
  if (!event_installed(VQ_EVENT_OBJECT_DELETE)) return;
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  attr_set_int(attributes, VQ_OBJECT_SESSION, session);
  attr_set_int(attributes, VQ_CELL_SEQUENCE, static_cast<int32_t>(sequence));
  attr_set_int(attributes, VQ_CELL_X, cell_x);
  attr_set_int(attributes, VQ_CELL_Z, cell_z);
  attr_set_int(attributes, VQ_OBJECT_NUMBER, static_cast<int32_t>(number));
  fire_event(target, VQ_EVENT_OBJECT_DELETE);
}

// The session ends for good; whatever the message carries is not read, since
// its stream is gone.
void handle_ejected(const world_message& message) {
  world_end(message.target, RC_EJECTED);
}
void handle_world_ended(const world_message& message) {
  world_end(message.target, RC_WORLD_ENDED);
}
void handle_not_welcome(const world_message& message) {
  world_end(message.target, RC_NOT_WELCOME);
}

void handle_connections_reset(const world_message& message) {
  instance* target = message.target;
  world_connection_lost(target);
  // A handler of the disconnect event may have destroyed the instance; its
  // universe connection then goes with it.
  if (!target->destroyed) universe_connection_lost(target);
}

void handle_query_end(const world_message& message, bool complete) {
  if (finish(message) != RC_SUCCESS) return;
  instance* target = message.target;
  target->query_in_progress = false;
  attr_set_int(target->attributes, VQ_QUERY_COMPLETE, complete ? 1 : 0);
  fire_callback(target, VQ_CALLBACK_QUERY, RC_SUCCESS);
}

void handle_world_stream_keys(const world_message& message) {
  uint16_t receive_skip = 0;
  uint16_t send_skip = 0;
  // Keyed even when the message is broken (a count not read is 0): the
  // connection is dropped all the same.
  stream_receive(message.from, FT_SHORT, &receive_skip, FT_SHORT, &send_skip, FT_FINISH);
  // After the finish, so the first byte deciphered is the next frame's length.
  stream_set_keys(message.from, receive_skip, send_skip);
}

void skip_message(const world_message& message) {
  stream_receive(message.from, FT_SKIP, message.remaining, FT_FINISH);
}

using world_handler = void (*)(const world_message&);

constexpr world_handler handler_for(int type) {
  switch (type) {
    case MSG_OBJECT_RESULT:
      return handle_object_result;
    case MSG_WORLD_ATTRIBUTES:
      return handle_world_attributes;
    case MSG_AVATAR_ADD:
      return handle_avatar_add;
    case MSG_AVATAR_DELETE:
      return handle_avatar_delete;
    case MSG_AVATAR_CHANGE:
      return handle_avatar_change;
    case MSG_CHAT_TYPE_1:
      return [](const world_message& m) { handle_chat(m, 1); };
    case MSG_CELL_DATA:
      return handle_cell_data;
    case MSG_OBJECT_ADD_NOTICE:
      return handle_object_add_notice;
    case MSG_OBJECT_DELETE_NOTICE:
      return handle_object_delete_notice;
    case MSG_EJECTED:
      return handle_ejected;
    case MSG_WORLD_ENDED:
      return handle_world_ended;
    case MSG_CONNECTIONS_RESET:
      return handle_connections_reset;
    case MSG_CHAT_TYPE_0:
      return [](const world_message& m) { handle_chat(m, 0); };
    case MSG_QUERY_END_PARTIAL:
      return [](const world_message& m) { handle_query_end(m, false); };
    case MSG_NOT_WELCOME:
      return handle_not_welcome;
    case MSG_QUERY_END_COMPLETE:
      return [](const world_message& m) { handle_query_end(m, true); };
    case MSG_WORLD_STREAM_KEYS:
      return handle_world_stream_keys;
    case MSG_CHAT_TYPE_2:
      return [](const world_message& m) { handle_chat(m, 2); };
    default:
      return skip_message;
  }
}

// Indexed by message type: unknown types are read past whole, so the framing
// and the cipher stay in step.
constexpr auto make_dispatch_table() {
  std::array<world_handler, 256> table{};
  for (int type = 0; type < 256; ++type)
    table[type] = handler_for(type);
  return table;
}
constexpr std::array<world_handler, 256> world_handlers = make_dispatch_table();

}  // namespace

int world_dispatch(instance* target) {
  stream* from = target->world_stream;
  int result = stream_receive_message(from);
  if (result != RC_SUCCESS) return result;
  uint8_t type = 0;
  int remaining = 0;
  result = stream_receive(from, FT_BYTE, &type, FT_REMAINING, &remaining, FT_END);
  if (result != RC_SUCCESS) return result;
  target->last_world_message_type = type;
  target->last_world_message_time = tick_now();
  world_handlers[type](world_message{target, from, remaining});
  // The handler may have ended this connection (the world ending the
  // session, or a request made inside an application handler): the message
  // was handled, and what became of the connection is no longer its business.
  if (target->world_stream != from) return RC_SUCCESS;
  return stream_status(from);
}

}  // namespace vq
