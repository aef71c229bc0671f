// The world side: admission by a live universe session, avatars, chat,
// objects with their rights, queries, and the owner's ejections and settings.
//
// Rules this world keeps:
// - Building needs build rights: the world's owner and the universe's
//   administrators always have them; others when setting 38 (the build
//   list) is "*" or names their citizen number.
// - An object may be changed or deleted by its owner, the world's owner or an
//   administrator; only the last two may give it to another owner.
// - Coordinates must fit the wire: cells and heights are 16-bit numbers.
// - The object reason codes travel as their result byte (reason - 200).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox/server_internal.h"
#include "transport/messages.h"
#include "vq.h"

namespace vq::sandbox {

namespace {

using namespace world_out;
using namespace world_in;

// The world setting that lists who may build: "*" for everybody, or citizen
// numbers separated by commas or blanks.
constexpr int build_list_key = 38;
// Settings the world sets itself; a client's change of them is ignored.
constexpr int read_only_keys[] = {14, 17, 19, 21, 27, 30, 37};
// A keep-alive is answered with a message of this type and no fields: the
// client reads past it, but it proves the world is alive, which keeps the
// client's 90-second silence limit from closing a quiet world connection.
constexpr int keepalive_answer = 16;
// Cell data stops, and the query is answered as partial, once this much
// output is waiting for the client.
constexpr std::size_t query_output_budget = 512 * 1024;
// What a store failure is reported as: the nearest object reason there is.
constexpr int object_store_trouble = RC_CANT_BUILD_HERE;

// Picks the one login message form a world of the given build accepts: build 20 or above takes the
// named form, 17 to 19 the short form, anything lower the unframed form, so a build of 18 expects
// MSG_WORLD_LOGIN_SHORT.
int login_form_of(int build) {
  if (build >= 20) return MSG_WORLD_LOGIN_NAMED;
  if (build >= 17) return MSG_WORLD_LOGIN_SHORT;
  return MSG_WORLD_LOGIN_UNFRAMED;
}

// Keeps only the low 16 bits and reads them as signed, wrapping through uint16_t first: 65535
// gives -1 and 40000 gives -25536, while 100 stays 100.
int16_t signed_short(int value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// Copies at most text_max characters and always ends the target with a terminator, so longer text
// is cut short and empty text leaves target[0] as the terminator.
void copy_text(char (&target)[text_max + 1], std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size(), text_max);
  if (length > 0) std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

// A client counts as present in a world only when it is a world-side connection, has been
// admitted, is in that running world, is not closing and its connection status is zero;
// broadcasts, whispers, ejections and settings refreshes all filter on this.
bool same_world(const client& each, const running_world* place) {
  return each.side == connection_side::world && each.logged_in && each.place == place &&
         !each.closing && connection_status(each.connection) == 0;
}

// The avatar layout is session, then the name only when asked for, cut to avatar_name_max, then x,
// y and z as the bit patterns of the signed values, then rotation and the two code bytes.
// Additions carry the name and changes leave it out.
void write_avatar(field_writer& fields, const client& avatar, bool with_name) {
  field_write_short(fields, avatar.session);
  if (with_name) {
    const std::size_t length = std::min<std::size_t>(std::strlen(avatar.name), avatar_name_max);
    field_write_string(fields, std::string_view(avatar.name, length));
  }
  field_write_int(fields, static_cast<uint32_t>(avatar.x));
  field_write_int(fields, static_cast<uint32_t>(avatar.y));
  field_write_int(fields, static_cast<uint32_t>(avatar.z));
  field_write_short(fields, avatar.rotation);
  field_write_byte(fields, avatar.code_1);
  field_write_byte(fields, avatar.code_2);
}

// Listing callback that appends each setting as a key byte followed by its value as a data field;
// it always returns true.
bool add_setting(int key, const char* value, int length, void* context) {
  auto* fields = static_cast<field_writer*>(context);
  field_write_byte(*fields, key);
  field_write_data(*fields,
                   std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(value),
                                                  static_cast<std::size_t>(length)));
  return true;
}

// Fills the shared reply writer with every stored setting of the client's world; if the listing
// fails, its status is returned and nothing is queued.
int send_world_attributes(server* host, client& to) {
  field_writer& fields = fresh(host->reply);
  if (int listed = world_settings_list(host->db, to.place->record.name, add_setting, &fields);
      listed != 0)
    return listed;
  return queue_world(to.connection, MSG_WORLD_ATTRIBUTES, fields);
}

// The refusal is logged and queued with no fields before send_away is called on the client.
void refuse_entry(server* host, client& from, const char* why) {
  server_log(host, "refused entry to world %s (session %d): %s", from.place->record.name,
             from.session, why);
  queue_world(from.connection, MSG_NOT_WELCOME, fresh(host->reply));
  send_away(from);
}

// The named form starts with the world name, lowered here before the comparison; every form then
// carries the session and an enter byte, and only the unframed form ends with one more int. Any
// bytes left over make it a length error.
int handle_login(server* host, client& from, const client_message& message) {
  field_reader reader = field_reader_of(message);
  std::string named;
  if (message.type == MSG_WORLD_LOGIN_NAMED) named = lower_case(field_read_string(reader));
  const int session = field_read_short(reader);
  field_read_byte(reader);  // enter argument
  if (message.type == MSG_WORLD_LOGIN_UNFRAMED) field_read_int(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;

  // The old number is needed later to retract an avatar that logs in again under a new session.
  const int previous_session = from.session;
  // The session is stored before the checks, so a refusal is logged under the number the client
  // sent.
  from.session = session;
  if (message.type != login_form_of(from.place->record.build)) {
    refuse_entry(host, from, "login form of another build");
    return 0;
  }
  // The lowered name is compared exactly, so it matches only a stored world name that is already
  // lower case.
  if (message.type == MSG_WORLD_LOGIN_NAMED && named != from.place->record.name) {
    refuse_entry(host, from, "login names another world");
    return 0;
  }
  // The session must belong to a universe connection that is still logged in; the world takes its
  // identity from that connection.
  auto entry = host->sessions.find(session);
  if (entry == host->sessions.end() || entry->second.universe == nullptr ||
      !entry->second.universe->logged_in) {
    refuse_entry(host, from, "no such session");
    return 0;
  }
  const client& universe = *entry->second.universe;
  // Keys are queued only while the connection has none set, so a repeated login keeps the existing
  // keys.
  if (!connection_keys_set(from.connection)) {
    if (int keyed = queue_random_keys(from.connection); keyed != 0) return keyed;
  }
  // A client already admitted may log in again; this flag keeps it from being sent the avatar list
  // a second time.
  const bool was_entered = from.logged_in;
  if (was_entered && previous_session != session) {
    // Known to the others under the old number: it leaves and comes back.
    field_writer& gone = fresh(host->notice);
    field_write_short(gone, previous_session);
    world_broadcast(host, from.place, &from, MSG_AVATAR_DELETE, gone);
  }
  from.citizen = universe.citizen;
  from.administrator = universe.administrator;
  // Copies the whole name buffer, terminator included, from the universe connection.
  std::memcpy(from.name, universe.name, sizeof from.name);
  from.logged_in = true;
  // The settings go out first, as the acceptance the client waits for.
  if (int sent = send_world_attributes(host, from); sent != 0) return sent;
  // The avatars already there follow the acceptance, so that an entry does
  // not wait for them: bots entering one after another then meet the crowd
  // side by side instead of one after the other.
  if (!was_entered) {
    for (const auto& each : host->clients) {
      // The client itself and anyone not present in this world are skipped.
      if (each.get() == &from || !same_world(*each, from.place)) continue;
      field_writer& present = fresh(host->notice);
      write_avatar(present, *each, true);
      if (int queued = queue_world(from.connection, MSG_AVATAR_ADD, present); queued != 0)
        return queued;
    }
  }
  server_log(host, "session %d (citizen %d, %s) entered world %s", session, from.citizen, from.name,
             from.place->record.name);
  // Others are told of the avatar on a first entry or after a change of session; a repeated login
  // under the same number announces nothing.
  if (!was_entered || previous_session != session) {
    field_writer& arrival = fresh(host->notice);
    write_avatar(arrival, from, true);
    world_broadcast(host, from.place, &from, MSG_AVATAR_ADD, arrival);
  }
  return 0;
}

// The sender's stored position is overwritten field by field as it is read, before the length
// check; a correct message is then passed to everyone else in the world without the name.
int handle_state_change(server* host, client& from, field_reader& reader) {
  from.x = field_read_int(reader);
  from.y = field_read_int(reader);
  from.z = field_read_int(reader);
  from.rotation = field_read_short(reader);
  from.code_1 = field_read_byte(reader);
  from.code_2 = field_read_byte(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  field_writer& fields = fresh(host->notice);
  write_avatar(fields, from, false);
  world_broadcast(host, from.place, &from, MSG_AVATAR_CHANGE, fields);
  return 0;
}

// Chat goes to every other avatar in the world under the sender's session; the sender gets no echo
// of its own text.
int handle_say(server* host, client& from, field_reader& reader) {
  const std::string_view text = field_read_string(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  field_writer& fields = fresh(host->notice);
  field_write_short(fields, from.session);
  field_write_string(fields, text);
  world_broadcast(host, from.place, &from, MSG_CHAT_TYPE_0, fields);
  return 0;
}

// Every present client other than the sender with the target session receives the text; an unknown
// target gets nothing and the result is still 0, and queue failures are not reported.
int handle_whisper(server* host, client& from, field_reader& reader) {
  const int target = field_read_short(reader);
  const std::string_view text = field_read_string(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  field_writer& fields = fresh(host->notice);
  field_write_short(fields, from.session);
  field_write_string(fields, text);
  for (auto& each : host->clients) {
    if (each.get() != &from && each->session == target && same_world(*each, from.place))
      queue_world(each->connection, MSG_CHAT_TYPE_2, fields);
  }
  return 0;
}

// An owner of 0 means the world has no owner, so a citizen number of 0 never owns it.
bool owns_world(const client& from) {
  return from.place->record.owner != 0 && from.place->record.owner == from.citizen;
}

// Administrators and the owner pass at once; otherwise the build list is scanned. For citizen 7
// and the list "12, 7", 12 is parsed and skipped, then the comma and the blank are passed over and
// 7 matches. A "*" anywhere in a token position grants the right, and a setting that cannot be
// read denies it.
bool may_build(server* host, const client& from) {
  if (from.administrator || owns_world(from)) return true;
  char list[text_max + 1];
  int length = 0;
  if (world_setting_get(host->db, from.place->record.name, build_list_key, list, &length) != 0)
    return false;
  const char* at = list;
  while (*at != '\0') {
    while (*at == ',' || *at == ' ')
      ++at;
    if (*at == '*') return true;
    char* after = nullptr;
    const long number = std::strtol(at, &after, 10);
    // A character that starts no number is stepped over one at a time, so stray text in the list
    // cannot stop the scan.
    if (after == at) {
      ++at;
      continue;
    }
    if (number == from.citizen) return true;
    at = after;
  }
  return false;
}

// The object's own owner, the world's owner or an administrator may change or delete it.
bool may_handle_object(const client& from, const object& record) {
  return from.administrator || owns_world(from) || record.owner == from.citizen;
}

// The cells of x and z and the height y itself must each fit in a signed 16-bit number, -32768 to
// 32767, as they travel as shorts.
bool in_bounds(int32_t x, int32_t y, int32_t z) {
  constexpr int32_t lowest = -32768, highest = 32767;
  return cell_of(x) >= lowest && cell_of(x) <= highest && cell_of(z) >= lowest &&
         cell_of(z) <= highest && y >= lowest && y <= highest;
}

// Codes from 201 to 455 go out as their result byte, code minus 200, so 201 becomes 1 and 455
// becomes 255; any other nonzero reason, such as 456 or a negative store status, becomes
// object_store_trouble. Success goes out as byte 0.
int object_result(server* host, client& from, uint32_t number, int reason) {
  const int code = reason == 0 ? 0 : (reason > 200 && reason < 456 ? reason : object_store_trouble);
  field_writer& fields = fresh(host->reply);
  field_write_int(fields, number);
  field_write_byte(fields, code == 0 ? 0 : code - 200);
  return queue_world(from.connection, MSG_OBJECT_RESULT, fields);
}

// Position travels relative to its cell: with cell_x 3 and x 3250 the short is 250. Height and
// rotation are sent as they are.
void write_object_body(field_writer& fields, const object& record) {
  const int32_t cell_x = cell_of(record.x), cell_z = cell_of(record.z);
  field_write_int(fields, record.number);
  field_write_int(fields, static_cast<uint32_t>(record.owner));
  field_write_int(fields, 0);  // extra number: this world keeps none
  field_write_short(fields, record.x - cell_x * 1000);
  field_write_short(fields, record.y);
  field_write_short(fields, record.z - cell_z * 1000);
  field_write_short(fields, record.rotation);
  field_write_string(fields, record.model);
  field_write_string(fields, record.description);
  field_write_string(fields, record.extra);
}

// The start both object notices share: who changed the cell, the cell's new
// sequence, the cell.
field_writer& notice_of_cell(server* host, const client& from, int32_t cell_x, int32_t cell_z) {
  // If cell_sequence fails, its result is ignored and the notice carries sequence 0.
  int32_t sequence = 0;
  cell_sequence(host->db, from.place->record.name, cell_x, cell_z, &sequence);
  field_writer& fields = fresh(host->notice);
  field_write_short(fields, from.session);
  field_write_int(fields, static_cast<uint32_t>(sequence));
  field_write_short(fields, cell_x);
  field_write_short(fields, cell_z);
  return fields;
}

// Goes to everyone in the world but the client who built the object, who already has its own
// result.
void notify_added(server* host, client& from, const object& record) {
  field_writer& fields = notice_of_cell(host, from, cell_of(record.x), cell_of(record.z));
  write_object_body(fields, record);
  world_broadcast(host, from.place, &from, MSG_OBJECT_ADD_NOTICE, fields);
}

void notify_deleted(server* host, client& from, uint32_t number, int32_t cell_x, int32_t cell_z) {
  field_writer& fields = notice_of_cell(host, from, cell_x, cell_z);
  field_write_int(fields, number);
  world_broadcast(host, from.place, &from, MSG_OBJECT_DELETE_NOTICE, fields);
}

// Reads the fields an add and a change share, from the new number on.
void read_object(field_reader& reader, object& record) {
  record.number = static_cast<uint32_t>(field_read_int(reader));
  record.x = field_read_int(reader);
  record.y = field_read_int(reader);
  record.z = field_read_int(reader);
  record.rotation = signed_short(field_read_short(reader));
  copy_text(record.model, field_read_string(reader));
  copy_text(record.description, field_read_string(reader));
  copy_text(record.extra, field_read_string(reader));
}

// The owner is always the sender, whatever it is; rights are checked first, then bounds, then the
// store's own answer.
int handle_object_add(server* host, client& from, field_reader& reader) {
  object record;
  read_object(reader, record);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  record.owner = from.citizen;
  int reason = 0;
  if (!may_build(host, from))
    reason = RC_NO_BUILD_RIGHTS;
  else if (!in_bounds(record.x, record.y, record.z))
    reason = RC_OUT_OF_BOUNDS;
  else
    reason = object_add(host->db, from.place->record.name, record);
  if (reason != 0) {
    server_log(host, "refused object add by session %d in world %s at %d %d %d: reason %d",
               from.session, from.place->record.name, record.x, record.y, record.z, reason);
    return object_result(host, from, record.number, reason);
  }
  server_log(host, "object %u (%s) added by session %d in world %s at %d %d %d", record.number,
             record.model, from.session, from.place->record.name, record.x, record.y, record.z);
  // The sender's result is queued before the notice to others; if queuing it fails, no notice goes
  // out.
  if (int replied = object_result(host, from, record.number, 0); replied != 0) return replied;
  notify_added(host, from, record);
  return 0;
}

// The message carries the old number and old cell, then the new object in the add layout, then a
// new owner where 0 keeps the old one.
int handle_object_change(server* host, client& from, field_reader& reader) {
  const uint32_t old_number = static_cast<uint32_t>(field_read_int(reader));
  const int32_t old_cell_x = signed_short(field_read_short(reader));
  const int32_t old_cell_z = signed_short(field_read_short(reader));
  object record;
  read_object(reader, record);
  const int32_t new_owner = field_read_int(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;

  const char* world_name = from.place->record.name;
  object old;
  int reason = object_find(host->db, world_name, old_number, old_cell_x, old_cell_z, &old);
  // A missing object is reported with the change's own reason code rather than the delete's.
  if (reason == RC_NO_SUCH_OBJECT) reason = RC_CANT_FIND_OLD_ELEMENT;
  record.owner = new_owner == 0 ? old.owner : new_owner;
  if (reason == 0 && !may_handle_object(from, old)) reason = RC_NOT_CHANGE_OWNER;
  // Only an administrator or the world's owner may move an object to another owner, even if the
  // object's own owner asks.
  if (reason == 0 && record.owner != old.owner && !from.administrator && !owns_world(from))
    reason = RC_CANT_CHANGE_OWNER;
  // Build rights are still required after the ownership checks, so an object's owner who lost them
  // can no longer change it.
  if (reason == 0 && !may_build(host, from)) reason = RC_NO_BUILD_RIGHTS;
  if (reason == 0 && !in_bounds(record.x, record.y, record.z)) reason = RC_OUT_OF_BOUNDS;
  if (reason == 0)
    reason = object_change(host->db, world_name, old_number, old_cell_x, old_cell_z, record);
  if (reason != 0) {
    server_log(host, "refused change of object %u by session %d in world %s: reason %d", old_number,
               from.session, world_name, reason);
    return object_result(host, from, record.number, reason);
  }
  server_log(host, "object %u changed into %u (%s) by session %d in world %s at %d %d %d",
             old_number, record.number, record.model, from.session, world_name, record.x, record.y,
             record.z);
  if (int replied = object_result(host, from, record.number, 0); replied != 0) return replied;
  // Others see a change as the old object leaving its old cell and the new one arriving, each with
  // its own cell sequence.
  notify_deleted(host, from, old_number, old_cell_x, old_cell_z);
  notify_added(host, from, record);
  return 0;
}

// The object is found by number in the given cell; only someone allowed to handle it may delete
// it.
int handle_object_delete(server* host, client& from, field_reader& reader) {
  const uint32_t number = static_cast<uint32_t>(field_read_int(reader));
  const int32_t cell_x = signed_short(field_read_short(reader));
  const int32_t cell_z = signed_short(field_read_short(reader));
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  const char* world_name = from.place->record.name;
  object old;
  int reason = object_find(host->db, world_name, number, cell_x, cell_z, &old);
  if (reason == 0 && !may_handle_object(from, old)) reason = RC_NOT_DELETE_OWNER;
  if (reason == 0) reason = object_delete(host->db, world_name, number, cell_x, cell_z);
  if (reason != 0) {
    server_log(host, "refused delete of object %u by session %d in world %s: reason %d", number,
               from.session, world_name, reason);
    return object_result(host, from, number, reason);
  }
  server_log(host, "object %u deleted by session %d in world %s", number, from.session, world_name);
  if (int replied = object_result(host, from, number, 0); replied != 0) return replied;
  notify_deleted(host, from, number, cell_x, cell_z);
  return 0;
}

struct cell_entry {
  int32_t x, z, sequence;
};

// Listing callback that records every reported cell with its sequence; it always returns true.
bool collect_cell(int32_t cell_x, int32_t cell_z, int32_t sequence, void* context) {
  static_cast<std::vector<cell_entry>*>(context)->push_back({cell_x, cell_z, sequence});
  return true;
}

// Sector s covers cells 8s-4 to 8s+3: cells -4 to 3 are sector 0, 4 to 11 are sector 1 and -12 to
// -5 are sector -1. The extra -3 on negatives offsets division rounding toward zero, so cell -5
// gives -8 / 8 = -1.
int32_t sector_of(int32_t cell) {
  return cell >= 0 ? (cell + 4) / 8 : (cell - 3) / 8;
}

// Builds the cell data messages of one cell: a cell too big for one message
// goes out in several, each with the cell's header.
struct cell_sender {
  server* host;
  client* to;
  int32_t cell_x, cell_z, sequence;
  // Holds the first failing queue status so handle_query can return it after the listing.
  int status = 0;

  // Clears the shared notice writer and writes the cell header, so every message of one cell
  // begins the same way.
  void begin(field_writer& fields) const {
    fields.length = 0;
    fields.status = 0;
    field_write_short(fields, cell_x);
    field_write_short(fields, cell_z);
    field_write_int(fields, static_cast<uint32_t>(sequence));
  }
};

// When this object's estimated bytes would push the message past max_field_bytes, the message so
// far is queued and a fresh one with the same header begun. On a failed queue it returns false and
// keeps the status in the sender.
bool add_cell_object(const object& record, void* context) {
  auto* sender = static_cast<cell_sender*>(context);
  field_writer& fields = *sender->host->notice;
  const int bytes = 22 + 3 +
                    static_cast<int>(std::strlen(record.model) + std::strlen(record.description) +
                                     std::strlen(record.extra));
  if (fields.length + bytes > max_field_bytes) {
    if ((sender->status = queue_world(sender->to->connection, MSG_CELL_DATA, fields)) != 0)
      return false;
    sender->begin(fields);
  }
  write_object_body(fields, record);
  return true;
}

// The query names the middle one of 3 x 3 sectors; the nine sequence numbers
// are what the client holds of each, row by row along x. A sector's sequence
// is the sum of the sequences of its cells that hold or held objects, which
// are exactly the cells an answer reports; a sector whose number matches is
// not sent again.
int handle_query(server* host, client& from, field_reader& reader) {
  const int32_t sector_x = signed_short(field_read_short(reader));
  const int32_t sector_z = signed_short(field_read_short(reader));
  uint32_t known[3][3];
  for (auto& row : known)
    for (uint32_t& each : row)
      each = static_cast<uint32_t>(field_read_int(reader));
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;

  const char* world_name = from.place->record.name;
  std::vector<cell_entry> cells;
  // These bounds cover exactly the three sectors on each side of the middle: for sector_x 2 the
  // cells run from 4 to 27, that is sectors 1, 2 and 3.
  const int32_t lowest_x = 8 * (sector_x - 1) - 4, highest_x = 8 * (sector_x + 1) + 3;
  const int32_t lowest_z = 8 * (sector_z - 1) - 4, highest_z = 8 * (sector_z + 1) + 3;
  cell_list_range(host->db, world_name, lowest_x, highest_x, lowest_z, highest_z, collect_cell,
                  &cells);
  uint32_t sums[3][3] = {};
  // The row and column offset of sector_of minus the middle sector plus one is always 0, 1 or 2,
  // since the listing only covers the 3 x 3 block.
  for (const cell_entry& cell : cells)
    sums[sector_of(cell.x) - sector_x + 1][sector_of(cell.z) - sector_z + 1] +=
        static_cast<uint32_t>(cell.sequence);

  bool complete = true;
  for (const cell_entry& cell : cells) {
    const int row = sector_of(cell.x) - sector_x + 1, column = sector_of(cell.z) - sector_z + 1;
    // The match is tested per cell, so all cells of a stale sector are sent and none of a matching
    // one.
    if (known[row][column] == sums[row][column]) continue;
    // The budget is checked only before a cell starts, so one cell's data may still take the
    // output past it.
    if (take_output(from.connection).size() > query_output_budget) {
      complete = false;
      break;
    }
    cell_sender sender{host, &from, cell.x, cell.z, cell.sequence};
    sender.begin(*host->notice);
    object_list_cell(host->db, world_name, cell.x, cell.z, add_cell_object, &sender, nullptr);
    if (sender.status != 0) return sender.status;
    if (int queued = queue_world(from.connection, MSG_CELL_DATA, *host->notice); queued != 0)
      return queued;
  }
  // The end message says whether every stale cell was sent or the budget cut the answer short.
  return queue_world(from.connection, complete ? MSG_QUERY_END_COMPLETE : MSG_QUERY_END_PARTIAL,
                     fresh(host->reply));
}

// Only the world's owner may eject, not an administrator; a refused ejection is logged and
// answered with nothing.
int handle_eject(server* host, client& from, field_reader& reader) {
  const int target = field_read_short(reader);
  field_read_int(reader);  // a parameter the ejecting client chose; this world needs none
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  if (!owns_world(from)) {
    server_log(host, "refused ejection of session %d from world %s by session %d: not the owner",
               target, from.place->record.name, from.session);
    return 0;
  }
  for (auto& each : host->clients) {
    // Every present client other than the owner with the target session is told it was ejected and
    // then sent away.
    if (each.get() == &from || each->session != target || !same_world(*each, from.place)) continue;
    server_log(host, "session %d ejected from world %s by session %d", target,
               from.place->record.name, from.session);
    queue_world(each->connection, MSG_EJECTED, fresh(host->reply));
    send_away(*each);
  }
  return 0;
}

int handle_attributes_change(server* host, client& from, field_reader& reader) {
  struct setting {
    int key;
    std::span<const unsigned char> value;
  };
  std::vector<setting> settings;
  // The message is a run of key byte and data pairs up to its end; all of it is read and
  // length-checked before the owner is checked.
  while (reader.status == 0 && reader.position < reader.bytes.size()) {
    const int key = field_read_byte(reader);
    settings.push_back({key, field_read_data(reader)});
  }
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  const char* world_name = from.place->record.name;
  if (!owns_world(from)) {
    server_log(host, "refused settings change of world %s by session %d: not the owner", world_name,
               from.session);
    return 0;
  }
  // Read-only keys are skipped and the results of storing the others are not checked.
  for (const setting& each : settings) {
    if (std::find(std::begin(read_only_keys), std::end(read_only_keys), each.key) !=
        std::end(read_only_keys))
      continue;
    // Keys that name no setting are passed over, as a client passes over them.
    world_setting_set(host->db, world_name, each.key,
                      reinterpret_cast<const char*>(each.value.data()),
                      static_cast<int>(each.value.size()));
  }
  server_log(host, "settings of world %s changed by session %d", world_name, from.session);
  // Every client present, the owner included, is sent the whole new settings list.
  for (auto& each : host->clients)
    if (same_world(*each, from.place)) send_world_attributes(host, *each);
  return 0;
}

}  // namespace

// Queues the same fields to each present client of the world except the one given, which may be
// null to reach all of them.
void world_broadcast(server* host, running_world* place, const client* except, int type,
                     const field_writer& fields) {
  for (auto& each : host->clients)
    if (each.get() != except && same_world(*each, place))
      queue_world(each->connection, type, fields);
}

void world_client_gone(server* host, client& gone) {
  // Clearing logged_in first makes a second call for the same client do nothing.
  if (!gone.logged_in) return;
  gone.logged_in = false;
  server_log(host, "session %d left world %s", gone.session, gone.place->record.name);
  field_writer& fields = fresh(host->notice);
  field_write_short(fields, gone.session);
  world_broadcast(host, gone.place, &gone, MSG_AVATAR_DELETE, fields);
}

// Logins are handled in any state, and each other message type goes to its own handler once the
// client is admitted. A type not listed is a protocol error.
int world_handle(server* host, client& from, const client_message& message) {
  const int type = message.type;
  if (type == MSG_WORLD_LOGIN_UNFRAMED || type == MSG_WORLD_LOGIN_SHORT ||
      type == MSG_WORLD_LOGIN_NAMED)
    return handle_login(host, from, message);
  // Nothing but a login is understood before the world has admitted the client.
  if (!from.logged_in) return RC_PROTOCOL_ERROR;
  field_reader reader = field_reader_of(message);
  switch (type) {
    case MSG_OBJECT_ADD:
      return handle_object_add(host, from, reader);
    case MSG_OBJECT_CHANGE:
      return handle_object_change(host, from, reader);
    case MSG_WORLD_ATTRIBUTES_CHANGE:
      return handle_attributes_change(host, from, reader);
    case MSG_OBJECT_DELETE:
      return handle_object_delete(host, from, reader);
    case MSG_WORLD_EJECT:
      return handle_eject(host, from, reader);
    case MSG_WORLD_KEEPALIVE:
      // A keep-alive must be empty; its answer is the bare message of type keepalive_answer.
      if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
      return queue_world(from.connection, keepalive_answer, fresh(host->reply));
    case MSG_SAY:
      return handle_say(host, from, reader);
    case MSG_STATE_CHANGE:
      return handle_state_change(host, from, reader);
    case MSG_QUERY:
      return handle_query(host, from, reader);
    case MSG_WHISPER:
      return handle_whisper(host, from, reader);
    default:
      return RC_PROTOCOL_ERROR;
  }
}

}  // namespace vq::sandbox
