// Every message type of the protocol, by connection and direction.
//
// A message type is one byte, and each of the four groups below numbers its
// messages on its own: the same number means different messages on the
// universe and on the world connection, and in the two directions of one
// connection. Each group is therefore its own enumeration type, so a handler
// compares a received type byte only with the names of its own group, and the
// field codec begins outgoing messages only with the two client-to-server
// types.
//
// Headers, in short: a message from the client begins with its type byte; a
// message from a universe server with a reason byte and then its type byte; a
// message from a world server with its type byte. World message
// MSG_WORLD_LOGIN_UNFRAMED is the one message sent without the frame's length
// field.
//
// Incoming types not listed here are read past whole by their dispatcher, so
// that the framing and the cipher stay in step. The client sends no type that
// is not listed here.
#pragma once

#include <cstdint>

namespace vq {

// Universe connection, client to server.
namespace universe_out {
enum message : uint8_t {
  MSG_UNIVERSE_ATTRIBUTES_CHANGE = 23,
  MSG_WORLD_LOOKUP = 24,
  MSG_UNIVERSE_KEEPALIVE = 32,
  MSG_NEXT_ITEM_REQUEST = 34,
  MSG_WORLD_LIST_REQUEST = 38,
  MSG_LOGIN = 47,  // sealed: it opens every universe connection
  MSG_CITIZEN_BY_NAME = 54,
  MSG_CITIZEN_BY_NUMBER = 55,
  MSG_CITIZEN_ADD = 56,
  MSG_CITIZEN_CHANGE = 57,
  MSG_CITIZEN_DELETE = 58,
  MSG_CITIZEN_NEXT = 59,
  MSG_CITIZEN_PREVIOUS = 60,
  MSG_UNIVERSE_EJECTION_ADD = 63,
};
}  // namespace universe_out

// Universe connection, server to client.
namespace universe_in {
enum message : uint8_t {
  MSG_WORLD_ADDRESS = 0,
  MSG_RESULT_1 = 1,
  MSG_RESULT_4 = 4,
  MSG_ITEMS_WAITING = 9,
  MSG_ITEM = 10,
  MSG_WORLD_LIST = 14,
  MSG_ENTRY_LIST = 15,
  MSG_NAMED_NOTICE = 16,
  MSG_INFO_REPLY = 17,
  MSG_TEXT_REPLY = 19,
  MSG_LOGIN_REPLY = 20,
  MSG_UNIVERSE_ATTRIBUTES = 21,
  MSG_STREAM_KEYS = 22,  // keys both directions of the universe stream
  MSG_CITIZEN_ATTRIBUTES = 25,
  MSG_CITIZEN_RESULT = 26,
  MSG_SESSION_CHANGE = 27,
  MSG_RECORD_NOTICE = 28,
  MSG_RESULT_29 = 29,
};
}  // namespace universe_in

// World connection, client to server.
namespace world_out {
enum message : uint8_t {
  MSG_OBJECT_ADD = 0,
  MSG_OBJECT_CHANGE = 1,
  MSG_WORLD_ATTRIBUTES_CHANGE = 2,
  MSG_OBJECT_DELETE = 3,
  MSG_WORLD_EJECT = 4,
  MSG_WORLD_LOGIN_UNFRAMED = 5,  // sent without the frame's length field
  MSG_WORLD_KEEPALIVE = 6,
  MSG_SAY = 7,
  MSG_STATE_CHANGE = 8,
  MSG_QUERY = 9,
  MSG_WORLD_LOGIN_SHORT = 10,  // sealed while the world stream has no keys
  MSG_WHISPER = 11,
  MSG_WORLD_LOGIN_NAMED = 12,  // sealed while the world stream has no keys
};
}  // namespace world_out

// World connection, server to client.
namespace world_in {
enum message : uint8_t {
  MSG_OBJECT_RESULT = 0,
  MSG_WORLD_ATTRIBUTES = 1,
  MSG_AVATAR_ADD = 2,
  MSG_AVATAR_DELETE = 3,
  MSG_AVATAR_CHANGE = 4,
  MSG_CHAT_TYPE_1 = 5,
  MSG_CELL_DATA = 6,
  MSG_OBJECT_ADD_NOTICE = 7,
  MSG_OBJECT_DELETE_NOTICE = 8,
  MSG_EJECTED = 9,             // no fields read
  MSG_WORLD_ENDED = 10,        // no fields read
  MSG_CONNECTIONS_RESET = 11,  // no fields read
  MSG_CHAT_TYPE_0 = 12,
  MSG_QUERY_END_PARTIAL = 13,
  MSG_NOT_WELCOME = 14,  // no fields read
  MSG_QUERY_END_COMPLETE = 15,
  MSG_WORLD_STREAM_KEYS = 17,  // keys both directions of the world stream
  MSG_CHAT_TYPE_2 = 18,
};
}  // namespace world_in

}  // namespace vq
