/*
 * Reads messages from a universe server and turns each one into attribute updates, events and
 * callbacks on its instance. universe_dispatch takes one complete message, reads its reason and
 * type bytes, records them in the instance, and calls the handler that a compile-time table of 256
 * entries holds for that type. Unknown types are skipped whole. Handlers read their fields with
 * stream_receive and close the message with FT_FINISH; universe_dispatch then returns the stream's
 * status. Some handlers also act on the connections: item handlers request the next item, a login
 * reply re-logs an entered world, and a session change resets the world.
 */
#include "session/universe.h"

#include <cctype>
#include <cstring>

#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "core/library_state.h"
#include "platform/net.h"
#include "platform/tick.h"
#include "requests/world_entry.h"
#include "session/pump.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "transport/stream.h"
#include "util/hash.h"

namespace vq {
namespace {

using namespace universe_in;

// What a handler gets: the instance, its stream, the header's reason and the
// number of field bytes after the header.
struct universe_message {
  instance* target;
  stream* from;
  int reason;
  // Only the header's count. Handlers that loop keep their own copy, refreshed through
  // FT_REMAINING.
  int remaining;
};

// Closes the message with FT_FINISH. Most handlers fire nothing when this fails.
int finish(const universe_message& message) { return stream_receive(message.from, FT_FINISH); }

void send_next_item_request(const universe_message& message) {
  // Its result is not checked: a failed send shows in the stream's status.
  stream_send(message.from, FT_BEGIN, universe_out::MSG_NEXT_ITEM_REQUEST, FT_FINISH);
}

// The name is lower-cased to match the cache key. On success the address, port and build go into
// both the instance and library.world_address_cache, with stored_at set to the current tick. A
// null entry from hash_insert leaves only the instance updated.
void handle_world_address(const universe_message& message) {
  char name[FIELD_TEXT_DESTINATION_SIZE];
  // FT_END rather than FT_FINISH, because a successful reply still carries the address fields.
  if (stream_receive(message.from, FT_STRING, name, FT_END) != RC_SUCCESS) return;
  int length = static_cast<int>(std::strlen(name));
  for (int i = 0; i < length; ++i) {
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  instance* target = message.target;
  if (message.reason == RC_SUCCESS) {
    uint32_t address = 0;
    uint16_t port = 0;
    uint16_t build = 0;
    if (stream_receive(message.from, FT_INT, &address, FT_SHORT, &port, FT_SHORT, &build,
                       FT_END) != RC_SUCCESS) {
      return;
    }
    // The four address bytes came in network order and stay so; the port
    // was read as a number and goes back to network order.
    target->world_address = net_htonl(address);
    target->world_port = net_htons(port);
    target->world_build = build;
    int existed = 0;
    hash_entry* entry = hash_insert(library.world_address_cache, length, name,
                                    sizeof(world_address_entry), &existed);
    if (entry != nullptr) {
      auto* cached = static_cast<world_address_entry*>(hash_data(entry));
      cached->address = target->world_address;
      cached->port = target->world_port;
      cached->stored_at = tick_now();
      cached->build = target->world_build;
    }
  }
  // The name check below also runs for a refused lookup, whose name was read but which carried no
  // address.
  if (finish(message) != RC_SUCCESS) return;
  // The comparison uses the length first, then the bytes, as the instance keeps world_name with
  // world_name_length. A reply for another name only updates the cache.
  if (length == target->world_name_length && std::memcmp(name, target->world_name, length) == 0 &&
      callback_installed(VQ_CALLBACK_ENTER)) {
    // Without the callback vq_enter itself waits for this message.
    world_enter_continue(target);
  }
}

// Shared by three message types, which differ only in the callback fired with the header's reason.
void handle_result(const universe_message& message, int callback) {
  if (finish(message) != RC_SUCCESS) return;
  fire_callback(message.target, callback, message.reason);
}

// The server only announces waiting items; the client pulls them one at a time.
void handle_items_waiting(const universe_message& message) {
  if (finish(message) != RC_SUCCESS) return;
  send_next_item_request(message);
}

// A refused item is read past by its remaining byte count, so framing and cipher stay in step.
// Each item with more set asks for the next, so items arrive as a chain of request and reply.
void handle_item(const universe_message& message) {
  if (message.reason != RC_SUCCESS) {
    stream_receive(message.from, FT_SKIP, message.remaining, FT_FINISH);
    return;
  }
  uint32_t number = 0;
  char first[FIELD_TEXT_DESTINATION_SIZE];
  char second[FIELD_TEXT_DESTINATION_SIZE];
  uint8_t more = 0;
  if (stream_receive(message.from, FT_INT, &number, FT_STRING, first, FT_STRING, second, FT_BYTE,
                     &more, FT_FINISH) != RC_SUCCESS) {
    return;
  }
  instance* target = message.target;
  // Attributes are written only when a listener is installed. The next request goes out either
  // way, so the chain never stalls.
  if (event_installed(VQ_EVENT_ITEM)) {
    attribute_block* attributes = target->attributes;
    attr_set_int(attributes, VQ_ITEM_NUMBER, static_cast<int32_t>(number));
    attr_set_from_text(attributes, VQ_ITEM_TEXT_1, first);
    attr_set_from_text(attributes, VQ_ITEM_TEXT_2, second);
    attr_set_int(attributes, VQ_ITEM_MORE, more);
    fire_event(target, VQ_EVENT_ITEM);
  }
  if (more != 0) send_next_item_request(message);
}

// Reads records of name, status byte and user count until FT_REMAINING reports no bytes left,
// firing VQ_EVENT_WORLD_INFO for each record.
void handle_world_list(const universe_message& message) {
  instance* target = message.target;
  library.current_instance = target;
  int remaining = message.remaining;
  while (remaining > 0) {
    char name[FIELD_TEXT_DESTINATION_SIZE];
    uint8_t status = 0;
    uint16_t users = 0;
    if (stream_receive(message.from, FT_STRING, name, FT_BYTE, &status, FT_SHORT, &users,
                       FT_REMAINING, &remaining, FT_END) != RC_SUCCESS) {
      break;
    }
    if (event_installed(VQ_EVENT_WORLD_INFO)) {
      attribute_block* attributes = target->attributes;
      attr_set_from_text(attributes, VQ_WORLD_LIST_NAME, name);
      attr_set_int(attributes, VQ_WORLD_LIST_STATUS, status);
      attr_set_int(attributes, VQ_WORLD_LIST_USERS, users);
      fire_event(target, VQ_EVENT_WORLD_INFO);
    }
  }
  // The callback comes also after a broken list; the broken read still
  // drops the connection afterwards.
  finish(message);
  fire_callback(target, VQ_CALLBACK_WORLD_LIST, message.reason);
}

// Each record is an int and a kind byte followed by texts: kind 0 has one text, kind 1 has two,
// and any other kind has none. VQ_ENTRY_MORE tells the listener whether another record follows.
void handle_entry_list(const universe_message& message) {
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  int remaining = message.remaining;
  while (remaining > 0) {
    uint32_t number = 0;
    uint8_t kind = 0;
    // Kept empty for kinds that send fewer texts, so the attributes receive empty text rather than
    // leftovers.
    char first[FIELD_TEXT_DESTINATION_SIZE] = "";
    char second[FIELD_TEXT_DESTINATION_SIZE] = "";
    if (stream_receive(message.from, FT_INT, &number, FT_BYTE, &kind, FT_END) != RC_SUCCESS) {
      return;
    }
    int read = RC_SUCCESS;
    if (kind == 0) {
      read = stream_receive(message.from, FT_STRING, first, FT_END);
    } else if (kind == 1) {
      read = stream_receive(message.from, FT_STRING, first, FT_STRING, second, FT_END);
    }
    if (read != RC_SUCCESS) return;
    if (stream_receive(message.from, FT_REMAINING, &remaining, FT_END) != RC_SUCCESS) return;
    attr_set_int(attributes, VQ_ENTRY_NUMBER, static_cast<int32_t>(number));
    attr_set_int(attributes, VQ_ENTRY_KIND, kind);
    attr_set_from_text(attributes, VQ_ENTRY_TEXT_1, first);
    attr_set_from_text(attributes, VQ_ENTRY_TEXT_2, second);
    attr_set_int(attributes, VQ_ENTRY_MORE, remaining > 0 ? 1 : 0);
    fire_event(target, VQ_EVENT_ENTRY);
    // A listener may destroy the instance; reading then stops at once.
    if (target->destroyed) return;
  }
  finish(message);
}

void handle_named_notice(const universe_message& message) {
  uint32_t number = 0;
  char text[FIELD_TEXT_DESTINATION_SIZE];
  // Read before the listener check, so the message is consumed even when nobody listens.
  if (stream_receive(message.from, FT_INT, &number, FT_STRING, text, FT_FINISH) != RC_SUCCESS) {
    return;
  }
  if (!event_installed(VQ_EVENT_NAMED_NOTICE)) return;
  attr_set_from_text(message.target->attributes, VQ_NAMED_NOTICE_TEXT, text);
  attr_set_int(message.target->attributes, VQ_INFO_NUMBER, static_cast<int32_t>(number));
  fire_event(message.target, VQ_EVENT_NAMED_NOTICE);
}

// The number comes in every reply and is stored even for a refusal. Only a success carries the
// text and four values, so a refusal leaves those attributes at their earlier values.
void handle_info_reply(const universe_message& message) {
  attribute_block* attributes = message.target->attributes;
  uint32_t number = 0;
  if (stream_receive(message.from, FT_INT, &number, FT_END) != RC_SUCCESS) return;
  attr_set_int(attributes, VQ_INFO_NUMBER, static_cast<int32_t>(number));
  if (message.reason != RC_SUCCESS) {
    if (finish(message) != RC_SUCCESS) return;
  } else {
    char text[FIELD_TEXT_DESTINATION_SIZE];
    uint32_t first = 0, second = 0, third = 0;
    // Read signed and stored sign-extended, unlike the three unsigned ints that are cast to
    // int32_t.
    int16_t fourth = 0;
    if (stream_receive(message.from, FT_STRING, text, FT_INT, &first, FT_INT, &second, FT_INT,
                       &third, FT_SHORT, &fourth, FT_FINISH) != RC_SUCCESS) {
      return;
    }
    attr_set_from_text(attributes, VQ_INFO_TEXT, text);
    attr_set_int(attributes, VQ_INFO_VALUE_1, static_cast<int32_t>(first));
    attr_set_int(attributes, VQ_INFO_VALUE_2, static_cast<int32_t>(second));
    attr_set_int(attributes, VQ_INFO_VALUE_3, static_cast<int32_t>(third));
    attr_set_int(attributes, VQ_INFO_VALUE_4, fourth);
  }
  fire_callback(message.target, VQ_CALLBACK_INFO_REPLY, message.reason);
}

void handle_text_reply(const universe_message& message) {
  // An empty reply has no text field, and VQ_TEXT_REPLY then keeps its earlier value.
  if (message.remaining > 0) {
    char text[FIELD_TEXT_DESTINATION_SIZE];
    if (stream_receive(message.from, FT_STRING, text, FT_END) != RC_SUCCESS) return;
    attr_set_from_text(message.target->attributes, VQ_TEXT_REPLY, text);
  }
  if (finish(message) != RC_SUCCESS) return;
  fire_callback(message.target, VQ_CALLBACK_TEXT_REPLY, message.reason);
}

void handle_login_reply(const universe_message& message) {
  instance* target = message.target;
  if (message.remaining > 0) {
    char name[FIELD_TEXT_DESTINATION_SIZE];
    // The session number goes straight into the instance, where later world logins read it. A read
    // failure reports the read's code through VQ_CALLBACK_LOGIN instead of the header's reason.
    int read = stream_receive(message.from, FT_SHORT, &target->session_number, FT_STRING, name,
                              FT_END);
    if (read != RC_SUCCESS) {
      fire_callback(target, VQ_CALLBACK_LOGIN, read);
      return;
    }
    attr_set_from_text(target->attributes, VQ_LOGIN_REPLY_NAME, name);
  }
  int read = finish(message);
  if (read != RC_SUCCESS) {
    fire_callback(target, VQ_CALLBACK_LOGIN, read);
    return;
  }
  // Also a refused login counts as logged in: the pump reconnects it later.
  target->logged_in = true;
  target->universe_state = UNIVERSE_LOGGED_IN;
  // A new universe session: the world must learn the new session number.
  if (target->world_state == WORLD_ENTERED) world_send_login(target);
  fire_callback(target, VQ_CALLBACK_LOGIN, message.reason);
}

// Four fields are cleared first, so a reply that omits them leaves them empty rather than stale.
void handle_universe_attributes(const universe_message& message) {
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  attr_set_int(attributes, VQ_UNIVERSE_FIELD_5, 0);
  attr_set_int(attributes, VQ_UNIVERSE_FIELD_6, 0);
  attr_set_string(attributes, VQ_UNIVERSE_FIELD_7, nullptr);
  attr_set_string(attributes, VQ_UNIVERSE_FIELD_8, nullptr);
  int remaining = message.remaining;
  while (remaining > 0) {
    uint8_t key = 0;
    char value[FIELD_TEXT_DESTINATION_SIZE];
    if (stream_receive(message.from, FT_BYTE, &key, FT_STRING, value, FT_REMAINING, &remaining,
                       FT_END) != RC_SUCCESS) {
      return;
    }
    // Key k sets attribute VQ_UNIVERSE_FIELD_0 + k; for example, key 3 sets VQ_UNIVERSE_FIELD_0 +
    // 3. Keys above 8 are read and dropped.
    if (key <= 8) attr_set_from_text(attributes, VQ_UNIVERSE_FIELD_0 + key, value);
  }
  if (finish(message) != RC_SUCCESS) return;
  fire_event(target, VQ_EVENT_UNIVERSE_ATTRIBUTES);
}

void handle_stream_keys(const universe_message& message) {
  uint16_t receive_skip = 0;
  uint16_t send_skip = 0;
  // If the read fails, no keys are set.
  if (stream_receive(message.from, FT_SHORT, &receive_skip, FT_SHORT, &send_skip, FT_FINISH) !=
      RC_SUCCESS) {
    return;
  }
  // After the finish, so the first byte deciphered is the next frame's length.
  stream_set_keys(message.from, receive_skip, send_skip);
}

// Citizen field key -> attribute; keys not listed are ignored.
struct citizen_key {
  uint8_t key;
  int attribute;
};
// A key read from the wire sets the attribute of its matching entry; for example, key 17 sets
// VQ_CITIZEN_FIELD_17, while key 5 is read and dropped.
constexpr citizen_key citizen_keys[] = {
    {0, VQ_CITIZEN_FIELD_0},   {1, VQ_CITIZEN_FIELD_1},   {2, VQ_CITIZEN_FIELD_2},
    {3, VQ_CITIZEN_FIELD_3},   {17, VQ_CITIZEN_FIELD_17}, {18, VQ_CITIZEN_FIELD_18},
    {19, VQ_CITIZEN_FIELD_19}, {20, VQ_CITIZEN_FIELD_20}, {21, VQ_CITIZEN_FIELD_21},
};

// The number and the fields are stored as they are read. A message that breaks partway leaves a
// partial update and fires no callback.
void handle_citizen_attributes(const universe_message& message) {
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  uint32_t number = 0;
  int remaining = 0;
  if (stream_receive(message.from, FT_INT, &number, FT_REMAINING, &remaining, FT_END) !=
      RC_SUCCESS) {
    return;
  }
  attr_set_int(attributes, VQ_CITIZEN_NUMBER, static_cast<int32_t>(number));
  while (remaining > 0) {
    uint8_t key = 0;
    char value[FIELD_TEXT_DESTINATION_SIZE];
    if (stream_receive(message.from, FT_BYTE, &key, FT_STRING, value, FT_REMAINING, &remaining,
                       FT_END) != RC_SUCCESS) {
      return;
    }
    for (const citizen_key& known : citizen_keys) {
      if (known.key == key) attr_set_from_text(attributes, known.attribute, value);
    }
  }
  if (finish(message) != RC_SUCCESS) return;
  fire_callback(target, VQ_CALLBACK_CITIZEN_ATTRIBUTES, message.reason);
}

void handle_citizen_result(const universe_message& message) {
  uint32_t number = 0;
  // The number is stored only when the whole message read, and the callback then carries the
  // header's reason.
  if (stream_receive(message.from, FT_INT, &number, FT_FINISH) != RC_SUCCESS) return;
  attr_set_int(message.target->attributes, VQ_CITIZEN_NUMBER, static_cast<int32_t>(number));
  fire_callback(message.target, VQ_CALLBACK_CITIZEN_RESULT, message.reason);
}

// world_reset returns to WORLD_RECONNECT_WAIT without reporting anything. supervise_world then
// logs in again after RECONNECT_DELAY, carrying whatever session_number holds by then.
void handle_session_change(const universe_message& message) {
  instance* target = message.target;
  stream_receive(message.from, FT_SHORT, &target->session_number, FT_FINISH);
  // Whatever the read gave: the world must see a login with the new number.
  if (target->world_stream != nullptr) world_reset(target);
}

void handle_record_notice(const universe_message& message) {
  uint16_t first_short = 0;
  uint32_t first_number = 0;
  char text[FIELD_TEXT_DESTINATION_SIZE];
  uint32_t second_number = 0;
  uint16_t second_short = 0;
  // All five fields are read before the listener check, so the message is consumed either way.
  // They are stored in an order that differs from the wire order.
  if (stream_receive(message.from, FT_SHORT, &first_short, FT_INT, &first_number, FT_STRING, text,
                     FT_INT, &second_number, FT_SHORT, &second_short, FT_FINISH) != RC_SUCCESS) {
    return;
  }
  if (!event_installed(VQ_EVENT_RECORD_NOTICE)) return;
  instance* target = message.target;
  attribute_block* attributes = target->attributes;
  attr_set_int(attributes, VQ_NOTICE_NUMBER, static_cast<int32_t>(first_number));
  attr_set_from_text(attributes, VQ_NOTICE_TEXT, text);
  attr_set_int(attributes, VQ_NOTICE_SHORT_1, first_short);
  attr_set_int(attributes, VQ_NOTICE_VALUE, static_cast<int32_t>(second_number));
  attr_set_int(attributes, VQ_NOTICE_SHORT_2, second_short);
  fire_event(target, VQ_EVENT_RECORD_NOTICE);
}

// The bytes are deciphered as they are skipped, so the next frame's header is found in step.
void skip_message(const universe_message& message) {
  stream_receive(message.from, FT_SKIP, message.remaining, FT_FINISH);
}

using universe_handler = void (*)(const universe_message&);

// The three result types go through captureless lambdas, which convert to the plain function
// pointer type.
constexpr universe_handler handler_for(int type) {
  switch (type) {
    case MSG_WORLD_ADDRESS: return handle_world_address;
    case MSG_RESULT_1: return [](const universe_message& m) { handle_result(m, VQ_CALLBACK_RESULT_1); };
    case MSG_RESULT_4: return [](const universe_message& m) { handle_result(m, VQ_CALLBACK_RESULT_4); };
    case MSG_ITEMS_WAITING: return handle_items_waiting;
    case MSG_ITEM: return handle_item;
    case MSG_WORLD_LIST: return handle_world_list;
    case MSG_ENTRY_LIST: return handle_entry_list;
    case MSG_NAMED_NOTICE: return handle_named_notice;
    case MSG_INFO_REPLY: return handle_info_reply;
    case MSG_TEXT_REPLY: return handle_text_reply;
    case MSG_LOGIN_REPLY: return handle_login_reply;
    case MSG_UNIVERSE_ATTRIBUTES: return handle_universe_attributes;
    case MSG_STREAM_KEYS: return handle_stream_keys;
    case MSG_CITIZEN_ATTRIBUTES: return handle_citizen_attributes;
    case MSG_CITIZEN_RESULT: return handle_citizen_result;
    case MSG_SESSION_CHANGE: return handle_session_change;
    case MSG_RECORD_NOTICE: return handle_record_notice;
    case MSG_RESULT_29: return [](const universe_message& m) { handle_result(m, VQ_CALLBACK_RESULT_29); };
    default: return skip_message;
  }
}

// Indexed by message type: unknown types are read past whole, so the framing
// and the cipher stay in step.
constexpr auto make_dispatch_table() {
  std::array<universe_handler, 256> table{};
  // Each of the 256 byte values gets a handler, since the default is skip_message, so no entry is
  // null.
  for (int type = 0; type < 256; ++type) table[type] = handler_for(type);
  return table;
}
constexpr std::array<universe_handler, 256> universe_handlers = make_dispatch_table();

}  // namespace

int universe_dispatch(instance* target) {
  stream* from = target->universe_stream;
  // Returns RC_NOT_YET until a whole message is buffered; only then is the header read.
  int result = stream_receive_message(from);
  if (result != RC_SUCCESS) return result;
  uint8_t reason = 0;
  uint8_t type = 0;
  int remaining = 0;
  result = stream_receive(from, FT_BYTE, &reason, FT_BYTE, &type, FT_REMAINING, &remaining, FT_END);
  if (result != RC_SUCCESS) return result;
  target->last_universe_message_type = type;
  target->last_universe_reason = reason;
  // type is a uint8_t, so the index always falls within the table's 256 entries.
  universe_handlers[type](universe_message{target, from, reason, remaining});
  // A request made inside a handler may have dropped this connection (and
  // perhaps opened the next one): the message was handled, and what became
  // of the connection is no longer this message's business.
  if (target->universe_stream != from) return RC_SUCCESS;
  // A read that failed inside the handler shows here, and the pump then drops the connection.
  return stream_status(from);
}

}  // namespace vq
