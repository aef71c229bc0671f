// The field codec: every message of the protocol, both directions, universe
// and world alike, is a sequence of typed fields. stream_send writes such a
// sequence into a stream's send buffer and sends it; stream_receive reads one
// out of the stream's current received message.
//
// Both take a list of field codes (FT_*), each followed by the arguments it
// needs, ending with FT_END or FT_FINISH:
//
//   stream_send(universe, FT_BEGIN_SEALED, universe_out::MSG_LOGIN,
//               FT_INT, citizen, FT_STRING, password, FT_FINISH);
//   stream_receive(world, FT_SHORT, &session, FT_STRING, name, FT_FINISH);
//
// Every field code is a constant of its own type, and the list is checked when
// it is compiled: a code followed by an argument of the wrong kind, a missing
// argument, or a list that does not end with FT_END or FT_FINISH does not
// compile. A code that one side does not handle is skipped by that side and
// takes no argument (sending: FT_REMAINING, FT_SKIP; receiving: FT_BEGIN,
// FT_BEGIN_SEALED, FT_KEYED_STRING; both: any code from 12 on).
//
// Code and name; what stream_send takes and writes; what stream_receive takes
// and reads ("-": skipped, no argument):
//    0 FT_BEGIN_SEALED  message type: begins it, sealed      -
//    1 FT_BEGIN         message type: begins it, type byte   -
//    2 FT_BYTE          integer: low 8 bits                  uint8_t* or int8_t*
//    3 FT_SHORT         integer: low 16 bits                 uint16_t* or int16_t*
//    4 FT_INT           integer: 4 bytes                     uint32_t* or int32_t*
//    5 FT_KEYED_STRING  integer key, text: key byte, text    -
//    6 FT_STRING        text: length byte, characters        char* of >= 256: zero-terminated
//    7 FT_DATA          integer n, bytes: length byte, n     int* length, unsigned char* >= 255
//    8 FT_END           ends the list; message stays open    ends the list
//    9 FT_REMAINING     -                                    int*: bytes not yet read
//   10 FT_SKIP          -                                    integer count: read and dropped
//   11 FT_FINISH        finishes the message and sends it    ends the message; bytes left: 443
//
// Integers travel big-endian and unsigned; the reader decides the sign by the
// width of its destination. A message type is one of the client-to-server
// names of messages.h; a bare number does not compile. A text is a
// zero-terminated const char* (null counts as empty) of at most 255
// characters; data is at most 255 bytes (null bytes count as no bytes).
//
// Sending: a message may be built over several calls, each but the last
// ending with FT_END. The type given when it was begun decides at the finish
// whether it gets its length field. It is sealed only when it is begun with
// FT_BEGIN_SEALED and finished in the same call, on a stream without keys.
//
// Receiving: the message made complete by stream_receive_message is read
// field by field, over one or more calls; the last ends with FT_FINISH. Reading
// takes bytes only from the stream's receive buffer, never from the socket.
//
// Both return the stream's status when the list ends (0 on success), or
// RC_NO_STREAM (473) for a null stream. Failures stay in the stream's status:
//   RC_STRING_TOO_LONG (450): a text over 255 characters, or a data length
//     outside 0 to 255; nothing of the field is written, the message is not
//     sent, and the code replaces any earlier one;
//   RC_OUT_BUFFER_FULL (446): the send buffer ran out; the message is not sent;
//   the flush's failure at the finish (402, or a Winsock error number);
//   RC_STREAM_EMPTY (421): a field read past the message's end; that
//     destination and every later one of the call gets 0 (texts come out
//     empty);
//   RC_INCORRECT_MESSAGE_LENGTH (443): FT_FINISH with bytes of the message
//     left unread.
// Once the status is not 0 nothing more is written or read, but the rest of
// the list is still worked through.
//
// When the transport trace is on, each call writes its name as a trace line.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "transport/messages.h"
#include "transport/stream.h"
#include "util/trace.h"
#include "vq.h"

namespace vq {

// A field code; each code is its own type.
template <int Code>
struct field_code {
  static constexpr int value = Code;
};

inline constexpr field_code<0> FT_BEGIN_SEALED{};
inline constexpr field_code<1> FT_BEGIN{};
inline constexpr field_code<2> FT_BYTE{};
inline constexpr field_code<3> FT_SHORT{};
inline constexpr field_code<4> FT_INT{};
inline constexpr field_code<5> FT_KEYED_STRING{};
inline constexpr field_code<6> FT_STRING{};
inline constexpr field_code<7> FT_DATA{};
inline constexpr field_code<8> FT_END{};
inline constexpr field_code<9> FT_REMAINING{};
inline constexpr field_code<10> FT_SKIP{};
inline constexpr field_code<11> FT_FINISH{};

// Longest text and data on the wire: the count is one unsigned byte.
inline constexpr int FIELD_MAX_LENGTH = 255;
// Smallest destinations stream_receive writes texts and data into.
inline constexpr int FIELD_TEXT_DESTINATION_SIZE = FIELD_MAX_LENGTH + 1;
inline constexpr int FIELD_DATA_DESTINATION_SIZE = FIELD_MAX_LENGTH;

namespace codec_detail {

// --- What each argument may be -------------------------------------------

template <typename T>
using bare = std::remove_cvref_t<T>;

template <typename T>
struct is_field_code : std::false_type {};
template <int Code>
struct is_field_code<field_code<Code>> : std::true_type {};

template <typename T, typename... Allowed>
concept one_of = (std::same_as<bare<T>, Allowed> || ...);

// Enumerations and floating-point values are not integers here: a message
// name where a number belongs, or a fraction, is a mistake.
template <typename T>
concept integer = std::integral<bare<T>>;
template <typename T>
concept outgoing_message = one_of<T, universe_out::message, world_out::message>;
template <typename T>
concept text = std::convertible_to<T, const char*>;
template <typename T>
concept byte_source = std::convertible_to<T, const void*>;

template <typename T, typename Element, std::size_t MinimumSize>
concept array_of_at_least = std::is_array_v<bare<T>> && std::rank_v<bare<T>>
== 1 && std::same_as<std::remove_extent_t<bare<T>>, Element> &&
    (std::extent_v<bare<T>> >= MinimumSize);

template <typename T>
concept byte_destination = one_of<T, uint8_t*, int8_t*>;
template <typename T>
concept short_destination = one_of<T, uint16_t*, int16_t*>;
template <typename T>
concept int_destination = one_of<T, uint32_t*, int32_t*>;
template <typename T>
concept count_destination = one_of<T, int*>;
template <typename T>
concept text_destination =
    one_of<T, char*> || array_of_at_least<T, char, FIELD_TEXT_DESTINATION_SIZE>;
template <typename T>
concept data_destination =
    one_of<T, unsigned char*> || array_of_at_least<T, unsigned char, FIELD_DATA_DESTINATION_SIZE>;

// --- The grammar of a list, checked at compile time -----------------------

template <typename... Types>
struct type_list {};

template <std::size_t Index, typename List>
struct type_at;
template <typename First, typename... Rest>
struct type_at<0, type_list<First, Rest...>> {
  using type = First;
};
template <std::size_t Index, typename First, typename... Rest>
struct type_at<Index, type_list<First, Rest...>> : type_at<Index - 1, type_list<Rest...>> {};

// The type at Index, or void past the end (void satisfies no argument rule).
template <std::size_t Index, typename List>
struct type_at_or_void;
template <std::size_t Index, typename... Types>
struct type_at_or_void<Index, type_list<Types...>> {
  using type =
      typename std::conditional_t<(Index < sizeof...(Types)), type_at<Index, type_list<Types...>>,
                                  std::type_identity<void>>::type;
};
template <std::size_t Index, typename List>
using argument = typename type_at_or_void<Index, List>::type;

template <typename List>
struct list_size;
template <typename... Types>
struct list_size<type_list<Types...>> : std::integral_constant<std::size_t, sizeof...(Types)> {};

constexpr bool ends_list(int code) {
  return code == 8 || code == 11;
}

// Whether the items of List from Index on form a valid sending list.
template <typename List, std::size_t Index>
constexpr bool send_list_from() {
  constexpr std::size_t size = list_size<List>::value;
  if constexpr (Index >= size) {
    return false;  // a list ends with FT_END or FT_FINISH
  } else {
    using item = bare<argument<Index, List>>;
    if constexpr (!is_field_code<item>::value) {
      return false;  // a field code must come here
    } else {
      constexpr int code = item::value;
      using first = argument<Index + 1, List>;
      using second = argument<Index + 2, List>;
      if constexpr (ends_list(code)) {
        return Index + 1 == size;
      } else if constexpr (code == 0 || code == 1) {
        return outgoing_message<first> && send_list_from<List, Index + 2>();
      } else if constexpr (code == 2 || code == 3 || code == 4) {
        return integer<first> && send_list_from<List, Index + 2>();
      } else if constexpr (code == 5) {
        return integer<first> && text<second> && send_list_from<List, Index + 3>();
      } else if constexpr (code == 6) {
        return text<first> && send_list_from<List, Index + 2>();
      } else if constexpr (code == 7) {
        return integer<first> && byte_source<second> && send_list_from<List, Index + 3>();
      } else {
        return send_list_from<List, Index + 1>();  // not handled when sending
      }
    }
  }
}

// Whether the items of List from Index on form a valid receiving list.
template <typename List, std::size_t Index>
constexpr bool receive_list_from() {
  constexpr std::size_t size = list_size<List>::value;
  if constexpr (Index >= size) {
    return false;
  } else {
    using item = bare<argument<Index, List>>;
    if constexpr (!is_field_code<item>::value) {
      return false;
    } else {
      constexpr int code = item::value;
      using first = argument<Index + 1, List>;
      using second = argument<Index + 2, List>;
      if constexpr (ends_list(code)) {
        return Index + 1 == size;
      } else if constexpr (code == 2) {
        return byte_destination<first> && receive_list_from<List, Index + 2>();
      } else if constexpr (code == 3) {
        return short_destination<first> && receive_list_from<List, Index + 2>();
      } else if constexpr (code == 4) {
        return int_destination<first> && receive_list_from<List, Index + 2>();
      } else if constexpr (code == 6) {
        return text_destination<first> && receive_list_from<List, Index + 2>();
      } else if constexpr (code == 7) {
        return count_destination<first> && data_destination<second> &&
               receive_list_from<List, Index + 3>();
      } else if constexpr (code == 9) {
        return count_destination<first> && receive_list_from<List, Index + 2>();
      } else if constexpr (code == 10) {
        return integer<first> && receive_list_from<List, Index + 2>();
      } else {
        return receive_list_from<List, Index + 1>();  // not handled when receiving
      }
    }
  }
}

template <typename... Items>
concept send_list = send_list_from < type_list<Items...>,
0 > ();
template <typename... Items>
concept receive_list = receive_list_from < type_list<Items...>,
0 > ();

// --- The work, one field at a time (codec.cc) ------------------------------

void put_integer(stream* target, uint32_t value, int size);
void put_text(stream* target, const char* text);
void put_keyed_text(stream* target, uint32_t key, const char* text);
void put_data(stream* target, long long length, const void* bytes);

// Each returns 0 (and writes 0 or an empty value) when the field could not
// be read whole.
uint32_t get_integer(stream* target, int size);
void get_text(stream* target, char* destination);
void get_data(stream* target, int* length, unsigned char* buffer);
void skip(stream* target, long long count);

template <typename Destination>
void store(Destination* destination, uint32_t value) {
  if (destination != nullptr) *destination = static_cast<Destination>(value);
}

struct send_call {
  stream* target;
  bool seal;  // the message under construction was begun sealed in this call
};

// Items are worked through front to back; each step takes its code and the
// code's arguments off the front of the list and goes on with the rest. The
// list's shape has been checked already.
template <typename Code, typename... Rest>
int send_items(send_call& call, Code, Rest&&... rest) {
  constexpr int code = Code::value;
  stream* target = call.target;
  if constexpr (code == 8) {
    return stream_status(target);
  } else if constexpr (code == 11) {
    return stream_finish_message(target, call.seal);
  } else if constexpr (code == 0 || code == 1) {
    return [&](auto type, auto&&... more) {
      call.seal = code == 0;
      stream_begin_message(target, static_cast<int>(type));
      return send_items(call, more...);
    }(rest...);
  } else if constexpr (code == 2 || code == 3 || code == 4) {
    return [&](auto value, auto&&... more) {
      put_integer(target, static_cast<uint32_t>(value), code == 2 ? 1 : code == 3 ? 2 : 4);
      return send_items(call, more...);
    }(rest...);
  } else if constexpr (code == 5) {
    return [&](auto key, const char* text, auto&&... more) {
      put_keyed_text(target, static_cast<uint32_t>(key), text);
      return send_items(call, more...);
    }(rest...);
  } else if constexpr (code == 6) {
    return [&](const char* text, auto&&... more) {
      put_text(target, text);
      return send_items(call, more...);
    }(rest...);
  } else if constexpr (code == 7) {
    return [&](auto length, const void* bytes, auto&&... more) {
      put_data(target, static_cast<long long>(length), bytes);
      return send_items(call, more...);
    }(rest...);
  } else {
    return send_items(call, rest...);
  }
}

template <typename Code, typename... Rest>
int receive_items(stream* target, Code, Rest&&... rest) {
  constexpr int code = Code::value;
  if constexpr (code == 8) {
    return stream_status(target);
  } else if constexpr (code == 11) {
    return stream_end_message(target);
  } else if constexpr (code == 2 || code == 3 || code == 4) {
    return [&](auto* destination, auto&&... more) {
      store(destination, get_integer(target, code == 2 ? 1 : code == 3 ? 2 : 4));
      return receive_items(target, more...);
    }(rest...);
  } else if constexpr (code == 6) {
    return [&](char* destination, auto&&... more) {
      get_text(target, destination);
      return receive_items(target, more...);
    }(rest...);
  } else if constexpr (code == 7) {
    return [&](int* length, unsigned char* buffer, auto&&... more) {
      get_data(target, length, buffer);
      return receive_items(target, more...);
    }(rest...);
  } else if constexpr (code == 9) {
    return [&](int* destination, auto&&... more) {
      if (destination != nullptr) *destination = stream_remaining(target);
      return receive_items(target, more...);
    }(rest...);
  } else if constexpr (code == 10) {
    return [&](auto count, auto&&... more) {
      skip(target, static_cast<long long>(count));
      return receive_items(target, more...);
    }(rest...);
  } else {
    return receive_items(target, rest...);
  }
}

}  // namespace codec_detail

// Builds (part of) a message in the stream's send buffer; FT_FINISH completes
// it, seals or enciphers it and sends it. Returns the stream's status.
template <typename... Items>
requires codec_detail::send_list<Items...>
int stream_send(stream* target, Items&&... items) {
  if (trace_on()) trace("stream_send");
  if (target == nullptr) return RC_NO_STREAM;
  codec_detail::send_call call{target, false};
  return codec_detail::send_items(call, items...);
}

// Reads fields of the current received message; FT_FINISH ends the message.
// Returns the stream's status.
template <typename... Items>
requires codec_detail::receive_list<Items...>
int stream_receive(stream* target, Items&&... items) {
  if (trace_on()) trace("stream_receive");
  if (target == nullptr) return RC_NO_STREAM;
  return codec_detail::receive_items(target, items...);
}

}  // namespace vq
