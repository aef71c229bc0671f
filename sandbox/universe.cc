// The universe side: logins, sessions, world look-ups and the list of worlds,
// citizens and the universe's own settings.
//
// Every reply carries a reason byte, so a refusal is always a number below
// 256; a store failure is reported as the server's own trouble (store_failed).
#include <sodium.h>

#include <cstring>
#include <ctime>

#include "sandbox/server_internal.h"
#include "transport/messages.h"
#include "vq.h"

namespace vq::sandbox {

namespace {

using namespace universe_out;
using namespace universe_in;

// Citizen keys of MSG_CITIZEN_ATTRIBUTES.
enum citizen_key : int {
  CITIZEN_NAME = 0,
  CITIZEN_PASSWORD = 1,
  CITIZEN_EMAIL = 2,
  CITIZEN_COMMENT = 3,
  CITIZEN_JOINED = 17,
  CITIZEN_EXPIRES = 18,
  CITIZEN_ENABLED = 19,
  CITIZEN_LAST_LOGIN = 20,
  CITIZEN_LIMIT = 21,
};

// A reason fit for the reply's one byte.
int reply_reason(int reason) {
  // A negative reason or one of 256 and above becomes store_failed, so it fits the reply's byte.
  // For example 107 (RC_NAME_ALREADY_USED) passes unchanged, while 450 (RC_STRING_TOO_LONG), 448
  // or 403 from the store are all sent as store_failed.
  return reason >= 0 && reason < 256 ? reason : store_failed;
}

int32_t now_seconds() {
  // Seconds since 1970, the unit that citizen joined, expires and last_login are kept in.
  return static_cast<int32_t>(std::time(nullptr));
}

void copy_text(char (&target)[text_max + 1], std::string_view text) {
  // Truncates to text_max characters and always terminates. A 300-byte text keeps its first 255
  // bytes with target[255] set to NUL. An empty text only writes target[0], and memcpy is skipped,
  // so an empty view's data pointer is never used.
  const std::size_t length = std::min<std::size_t>(text.size(), text_max);
  if (length > 0) std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

using password_hash = std::array<unsigned char, 32>;

password_hash keyed_hash(const server* host, std::string_view password) {
  // A fast 32-byte keyed BLAKE2b digest under host->login_key. It is only a key for the in-memory
  // login cache; the store keeps its own slow hash.
  password_hash hash{};
  crypto_generichash(hash.data(), hash.size(),
                     reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                     host->login_key, sizeof host->login_key);
  return hash;
}

// The slow check runs once per citizen and password; the bots that log in
// as one citizen after that are checked against the remembered keyed hash.
int verify_login(server* host, int32_t number, std::string_view password) {
  // The cache is compared with sodium_memcmp, which takes constant time. On a match the store is
  // not consulted at all. A different password for a cached number falls through to the slow
  // check, and if that succeeds it replaces the cached digest.
  const password_hash offered = keyed_hash(host, password);
  auto known = host->verified_logins.find(number);
  if (known != host->verified_logins.end() &&
      sodium_memcmp(known->second.data(), offered.data(), offered.size()) == 0) {
    return 0;
  }
  // citizen_verify needs a NUL-terminated text, so the password is copied into a stack buffer,
  // truncated to text_max characters. The buffer is wiped right after use so the clear text does
  // not linger on the stack.
  char clear[text_max + 1];
  copy_text(clear, password);
  const int verified = citizen_verify(host->db, number, clear);
  sodium_memzero(clear, sizeof clear);
  // Only successes are remembered; every failed attempt pays the slow check again.
  if (verified == 0) host->verified_logins[number] = offered;
  return verified;
}

void send_universe_attributes(server* host, client& to) {
  // Uses host->notice, not host->reply, and sends every universe setting, empty ones included, as
  // key byte then text under reason 0.
  field_writer& fields = fresh(host->notice);
  for (int key = 0; key < universe_setting_count; ++key) {
    field_write_byte(fields, key);
    field_write_string(fields, host->universe_settings[static_cast<std::size_t>(key)]);
  }
  queue_universe(to.connection, 0, MSG_UNIVERSE_ATTRIBUTES, fields);
}

int handle_login(server* host, client& from, field_reader& reader) {
  // Fields must be read in the order the message carries them; trailing bytes refuse the whole
  // message without any reply.
  field_read_int(reader);  // interface version: every client that gets this far speaks it
  const std::string_view login_name = field_read_string(reader);
  const int32_t number = field_read_int(reader);
  const std::string_view password = field_read_string(reader);
  field_read_string(reader);  // application
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;

  // Keys are queued before the login reply. If queuing fails, that code is returned and no reply
  // is sent.
  if (!connection_keys_set(from.connection)) {
    if (int keyed = queue_random_keys(from.connection); keyed != 0) return keyed;
  }
  citizen record;
  // The checks run in this order: password, then the record, then enabled, then expiry, so an
  // unknown number is refused by the password check. An expires of 0 means no term; with expires
  // 1000 and now 2000 the login gets RC_CITIZENSHIP_EXPIRED.
  int reason = verify_login(host, number, password);
  if (reason == 0) reason = citizen_by_number(host->db, number, &record);
  if (reason == 0 && !record.enabled) reason = RC_UNAUTHORIZED;
  if (reason == 0 && record.expires != 0 && record.expires < now_seconds())
    reason = RC_CITIZENSHIP_EXPIRED;

  field_writer& fields = fresh(host->reply);
  if (reason != 0) {
    server_log(host, "refused login of citizen %d: reason %d", number, reason);
    // A refused login ends whatever session the connection had.
    if (from.logged_in) universe_client_gone(host, from);
    from.logged_in = false;
    from.session = 0;
    // Returns 0 once the refusal is queued; otherwise it returns the connection's own status.
    return queue_universe(from.connection, reply_reason(reason), MSG_LOGIN_REPLY, fields) == 0
               ? 0
               : connection_status(from.connection);
  }
  // A connection that already holds a session keeps its number and rebinds it to itself; a new one
  // takes a free number. session_allocate giving 0 refuses with RC_BOT_LIMIT_EXCEEDED, and
  // logged_in stays unset.
  if (from.session == 0) {
    from.session = session_allocate(host, &from);
    if (from.session == 0) {
      server_log(host, "refused login of citizen %d: no session number free", number);
      return queue_universe(from.connection, RC_BOT_LIMIT_EXCEEDED, MSG_LOGIN_REPLY, fields);
    }
  } else {
    host->sessions[from.session].universe = &from;
  }
  from.logged_in = true;
  from.citizen = number;
  from.administrator = record.administrator;
  copy_text(from.name, login_name);
  // The record was just read from the store, so writing it back with a null password changes only
  // last_login.
  record.last_login = now_seconds();
  citizen_change(host->db, record, nullptr);  // only a record of when; a failure refuses nothing

  server_log(host, "login of citizen %d (%s) as session %d, named %.*s", number, record.name,
             from.session, static_cast<int>(login_name.size()), login_name.data());
  // The reply carries the session as a short and the stored citizen name, not the name the client
  // logged in with. The attributes follow only when this reply was queued.
  field_write_short(fields, from.session);
  field_write_string(fields, record.name);
  if (int queued = queue_universe(from.connection, 0, MSG_LOGIN_REPLY, fields); queued != 0)
    return queued;
  send_universe_attributes(host, from);
  return 0;
}

int handle_world_lookup(server* host, client& from, field_reader& reader) {
  const std::string_view asked = field_read_string(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  field_writer& fields = fresh(host->reply);
  // The asked name is echoed first in every reply, refusals included.
  field_write_string(fields, asked);
  if (!from.logged_in)
    return queue_universe(from.connection, RC_NOT_LOGGED_IN, MSG_WORLD_ADDRESS, fields);
  // Store names are lower case, so the asked name is lowered before the search.
  running_world* place = find_running_world(host, lower_case(asked));
  if (place == nullptr) {
    server_log(host, "session %d looked up world %.*s: not running", from.session,
               static_cast<int>(asked.size()), asked.data());
    return queue_universe(from.connection, RC_WORLD_NOT_RUNNING, MSG_WORLD_ADDRESS, fields);
  }
  // The address the client reached the universe at reaches the worlds too,
  // also when the server listens on every interface.
  const uint32_t address = from.address != 0 ? from.address : host->listen_address;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  // Bytes are taken in memory order and packed with the first byte most significant. Bytes 10, 0,
  // 0, 1 become 0x0A000001.
  field_write_int(fields, (static_cast<uint32_t>(bytes[0]) << 24) |
                              (static_cast<uint32_t>(bytes[1]) << 16) |
                              (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3]);
  field_write_short(fields, place->port);
  // The build comes from the running world's record.
  field_write_short(fields, place->record.build);
  return queue_universe(from.connection, 0, MSG_WORLD_ADDRESS, fields);
}

struct world_list_context {
  server* host;
  field_writer* fields;
};

bool add_world_entry(const world& record, void* context) {
  auto* list = static_cast<world_list_context*>(context);
  int users = 0;
  // Users are world-side clients that are logged in and placed in a world of the same name. The
  // clients are scanned once for each listed world.
  for (const auto& each : list->host->clients) {
    if (each->side == connection_side::world && each->logged_in && each->place != nullptr &&
        std::strcmp(each->place->record.name, record.name) == 0)
      ++users;
  }
  // Running means served now, by find_running_world, not the stored running flag.
  const bool running = find_running_world(list->host, record.name) != nullptr;
  // Stop before the entry that would not fit; what fits is still sent.
  const int entry_bytes = 1 + static_cast<int>(std::strlen(record.name)) + 1 + 2;
  if (list->fields->length + entry_bytes > max_field_bytes) return false;
  field_write_string(*list->fields, record.name);
  field_write_byte(*list->fields, running ? 1 : 0);
  field_write_short(*list->fields, users);
  return true;
}

int handle_world_list(server* host, client& from, field_reader& reader) {
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  field_writer& fields = fresh(host->reply);
  if (!from.logged_in)
    return queue_universe(from.connection, RC_NOT_LOGGED_IN, MSG_WORLD_LIST, fields);
  world_list_context context{host, &fields};
  const int listed = world_list(host->db, add_world_entry, &context);
  // A store failure midway still sends the entries already written, under store_failed.
  return queue_universe(from.connection, reply_reason(listed), MSG_WORLD_LIST, fields);
}

void write_citizen(field_writer& fields, const citizen& record) {
  // 16 bytes hold any int32 in decimal: at most 11 characters plus NUL.
  char number_text[16];
  // The number leads, then key and text pairs. Numbers go as decimal text, enabled as "Y" or "N",
  // and administrator is not sent.
  field_write_int(fields, static_cast<uint32_t>(record.number));
  field_write_byte(fields, CITIZEN_NAME);
  field_write_string(fields, record.name);
  // The password is never sent back; an empty one clears what the client
  // holds from an earlier look-up.
  field_write_byte(fields, CITIZEN_PASSWORD);
  field_write_string(fields, "");
  field_write_byte(fields, CITIZEN_EMAIL);
  field_write_string(fields, record.email);
  field_write_byte(fields, CITIZEN_COMMENT);
  field_write_string(fields, record.comment);
  const std::pair<int, int32_t> numbers[] = {{CITIZEN_JOINED, record.joined},
                                             {CITIZEN_EXPIRES, record.expires},
                                             {CITIZEN_LAST_LOGIN, record.last_login},
                                             {CITIZEN_LIMIT, record.limit}};
  for (const auto& [key, value] : numbers) {
    std::snprintf(number_text, sizeof number_text, "%d", value);
    field_write_byte(fields, key);
    field_write_string(fields, number_text);
  }
  field_write_byte(fields, CITIZEN_ENABLED);
  field_write_string(fields, record.enabled ? "Y" : "N");
}

// Look-ups: an administrator may read every citizen, anyone else only itself.
int handle_citizen_lookup(server* host, client& from, int type, field_reader& reader) {
  int32_t number = 0;
  std::string name;
  // Only by-name look-ups carry a name; the other three carry a number.
  if (type == MSG_CITIZEN_BY_NAME)
    name = std::string(field_read_string(reader));
  else
    number = field_read_int(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;

  citizen record;
  int reason = 0;
  if (!from.logged_in) {
    reason = RC_NOT_LOGGED_IN;
  } else if (type == MSG_CITIZEN_BY_NAME) {
    // name is a std::string, so c_str gives the store a terminated text.
    reason = citizen_by_name(host->db, name.c_str(), &record);
  } else if (type == MSG_CITIZEN_BY_NUMBER) {
    reason = citizen_by_number(host->db, number, &record);
  } else if (type == MSG_CITIZEN_NEXT) {
    reason = citizen_next(host->db, number, &record);
  } else {
    // Reached only by MSG_CITIZEN_PREVIOUS, the one remaining type universe_handle routes here.
    reason = citizen_previous(host->db, number, &record);
  }
  // The rights check runs after the look-up. A non-administrator stepping with next or previous is
  // refused unless the found citizen is itself.
  if (reason == 0 && !from.administrator && record.number != from.citizen) reason = RC_UNAUTHORIZED;

  field_writer& fields = fresh(host->reply);
  if (reason != 0) {
    // A refusal echoes the asked number, which is 0 for a by-name look-up.
    field_write_int(fields, static_cast<uint32_t>(number));
    return queue_universe(from.connection, reply_reason(reason), MSG_CITIZEN_ATTRIBUTES, fields);
  }
  write_citizen(fields, record);
  return queue_universe(from.connection, 0, MSG_CITIZEN_ATTRIBUTES, fields);
}

int citizen_result(server* host, client& from, int reason, int32_t number) {
  field_writer& fields = fresh(host->reply);
  // Every citizen add, change and delete ends with this reply: a number and a reason.
  field_write_int(fields, static_cast<uint32_t>(number));
  return queue_universe(from.connection, reply_reason(reason), MSG_CITIZEN_RESULT, fields);
}

int handle_citizen_add(server* host, client& from, field_reader& reader) {
  citizen record;
  // The message carries no comment, term or limit, so those stay at their defaults, and
  // administrator stays false.
  record.number = field_read_int(reader);
  copy_text(record.name, field_read_string(reader));
  const std::string password(field_read_string(reader));
  copy_text(record.email, field_read_string(reader));
  record.enabled = field_read_byte(reader) != 0;
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  if (!from.logged_in) return citizen_result(host, from, RC_NOT_LOGGED_IN, record.number);
  if (!from.administrator) {
    server_log(host, "refused citizen add by session %d: not an administrator", from.session);
    return citizen_result(host, from, RC_UNAUTHORIZED, record.number);
  }
  // A number of 0 lets the store pick one; added then receives the chosen number, while a refusal
  // echoes the asked one.
  int32_t added = record.number;
  // An empty password reaches the store as an empty text, so the store refuses it with
  // RC_PASSWORD_TOO_SHORT.
  const int reason = citizen_add(host->db, record, password.c_str(), &added);
  if (reason != 0) {
    server_log(host, "refused citizen add of %s: reason %d", record.name, reason);
    return citizen_result(host, from, reason, record.number);
  }
  server_log(host, "citizen %d (%s) added by session %d", added, record.name, from.session);
  return citizen_result(host, from, 0, added);
}

// An administrator may change every citizen; a citizen may change its own
// name, password, email and comment, not its term, state or limit.
int handle_citizen_change(server* host, client& from, field_reader& reader) {
  citizen wanted;
  wanted.number = field_read_int(reader);
  copy_text(wanted.name, field_read_string(reader));
  const std::string password(field_read_string(reader));
  copy_text(wanted.email, field_read_string(reader));
  copy_text(wanted.comment, field_read_string(reader));
  wanted.expires = field_read_int(reader);
  wanted.enabled = field_read_byte(reader) != 0;
  wanted.limit = field_read_int(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  if (!from.logged_in) return citizen_result(host, from, RC_NOT_LOGGED_IN, wanted.number);
  if (!from.administrator && wanted.number != from.citizen) {
    server_log(host, "refused change of citizen %d by session %d: not an administrator",
               wanted.number, from.session);
    return citizen_result(host, from, RC_UNAUTHORIZED, wanted.number);
  }
  citizen record;
  // Starting from the stored record keeps joined, last_login and administrator. An unknown number
  // returns the look-up's reason.
  if (int found = citizen_by_number(host->db, wanted.number, &record); found != 0)
    return citizen_result(host, from, found, wanted.number);
  std::memcpy(record.name, wanted.name, sizeof record.name);
  std::memcpy(record.email, wanted.email, sizeof record.email);
  std::memcpy(record.comment, wanted.comment, sizeof record.comment);
  // A non-administrator's term, state and limit are read but silently ignored.
  if (from.administrator) {
    record.expires = wanted.expires;
    record.enabled = wanted.enabled;
    record.limit = wanted.limit;
  }
  // Look-ups never send the password back, so an empty one keeps the old.
  const int reason =
      citizen_change(host->db, record, password.empty() ? nullptr : password.c_str());
  if (reason != 0) {
    server_log(host, "refused change of citizen %d: reason %d", wanted.number, reason);
    return citizen_result(host, from, reason, wanted.number);
  }
  // Drops the cached digest, so the password used before the change is slow-checked again rather
  // than admitted from the cache.
  forget_verified_login(host, record.number);
  server_log(host, "citizen %d (%s) changed by session %d", record.number, record.name,
             from.session);
  return citizen_result(host, from, 0, record.number);
}

int handle_citizen_delete(server* host, client& from, field_reader& reader) {
  const int32_t number = field_read_int(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  if (!from.logged_in) return citizen_result(host, from, RC_NOT_LOGGED_IN, number);
  if (!from.administrator) {
    server_log(host, "refused delete of citizen %d by session %d: not an administrator", number,
               from.session);
    return citizen_result(host, from, RC_UNAUTHORIZED, number);
  }
  const int reason = citizen_delete(host->db, number);
  if (reason == 0) {
    // Clears the cache so a citizen added later under this number is not admitted with the old
    // password.
    forget_verified_login(host, number);
    server_log(host, "citizen %d deleted by session %d", number, from.session);
  }
  return citizen_result(host, from, reason, number);
}

// Keys 0 to 8 are the universe's settings; only an administrator changes
// them, and every logged-in client is then told the new ones.
int handle_universe_attributes_change(server* host, client& from, field_reader& reader) {
  // Works on a copy. Pairs are read until the end or a read error, and keys at or above
  // universe_setting_count are skipped.
  std::array<std::string, universe_setting_count> changed = host->universe_settings;
  while (reader.status == 0 && reader.position < reader.bytes.size()) {
    const int key = field_read_byte(reader);
    const std::string_view value = field_read_string(reader);
    if (key < universe_setting_count) changed[static_cast<std::size_t>(key)] = std::string(value);
  }
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  // Refusals here send no reply at all.
  if (!from.logged_in || !from.administrator) {
    server_log(host, "refused universe settings change by session %d: not an administrator",
               from.session);
    return 0;
  }
  for (int key = 0; key < universe_setting_count; ++key) {
    const std::string& value = changed[static_cast<std::size_t>(key)];
    // Only changed keys are written. Each is stored before the in-memory copy is updated, so
    // memory never holds a value the store lacks.
    if (value == host->universe_settings[static_cast<std::size_t>(key)]) continue;
    if (int kept = universe_setting_set(host->db, key, value.c_str()); kept != 0) {
      server_log(host, "universe setting %d not kept: reason %d", key, kept);
      // Keys already stored stay changed, each being its own transaction, but no client is told of
      // them.
      return 0;
    }
    host->universe_settings[static_cast<std::size_t>(key)] = value;
  }
  server_log(host, "universe settings changed by session %d", from.session);
  // Every logged-in universe client with a healthy connection is sent the full set, the sender
  // included.
  for (auto& each : host->clients) {
    if (each->side == connection_side::universe && each->logged_in &&
        connection_status(each->connection) == 0)
      send_universe_attributes(host, *each);
  }
  return 0;
}

// An ejection names a session (first parameter); the second, a duration in
// the sender's terms, is only logged. The session's universe connection and
// its world connections are closed.
int handle_ejection_add(server* host, client& from, field_reader& reader) {
  const int32_t target = field_read_int(reader);
  const int32_t duration = field_read_int(reader);
  if (!field_at_end(reader)) return RC_INCORRECT_MESSAGE_LENGTH;
  if (!from.logged_in || !from.administrator) {
    server_log(host, "refused ejection of session %d by session %d: not an administrator", target,
               from.session);
    return 0;
  }
  server_log(host, "session %d ejected by session %d (parameter %d)", target, from.session,
             duration);
  field_writer& fields = fresh(host->reply);
  for (auto& each : host->clients) {
    // The sender's own connection is skipped even when it names its own session.
    if (each->session != target || each.get() == &from) continue;
    if (each->side == connection_side::world)
      queue_world(each->connection, world_in::MSG_EJECTED, fields);
    send_away(*each);
  }
  return 0;
}

}  // namespace

void forget_verified_login(server* host, int32_t citizen) {
  auto known = host->verified_logins.find(citizen);
  if (known == host->verified_logins.end()) return;
  // The digest is wiped before the entry is erased, so no copy lingers in freed memory.
  sodium_memzero(known->second.data(), known->second.size());
  host->verified_logins.erase(known);
}

void universe_client_gone(server* host, client& gone) {
  if (gone.session == 0) return;
  auto entry = host->sessions.find(gone.session);
  // Erases the session only while it points at this client, so a session held by another universe
  // connection is untouched.
  if (entry != host->sessions.end() && entry->second.universe == &gone) host->sessions.erase(entry);
  // The world connections of the session stay: a world needs the universe
  // only to admit a client, and the client logs in again after a loss.
}

int universe_handle(server* host, client& from, const client_message& message) {
  field_reader reader = field_reader_of(message);
  switch (message.type) {
    case MSG_LOGIN:
      return handle_login(host, from, reader);
    case MSG_UNIVERSE_KEEPALIVE:
      // Only proves the client is there; the universe has no silence limit
      // on the client's side, so nothing is answered.
      return field_at_end(reader) ? 0 : RC_INCORRECT_MESSAGE_LENGTH;
    case MSG_NEXT_ITEM_REQUEST:
      // No items are ever offered.
      return field_at_end(reader) ? 0 : RC_INCORRECT_MESSAGE_LENGTH;
    case MSG_WORLD_LOOKUP:
      return handle_world_lookup(host, from, reader);
    case MSG_WORLD_LIST_REQUEST:
      return handle_world_list(host, from, reader);
    case MSG_CITIZEN_BY_NAME:
    case MSG_CITIZEN_BY_NUMBER:
    case MSG_CITIZEN_NEXT:
    case MSG_CITIZEN_PREVIOUS:
      return handle_citizen_lookup(host, from, message.type, reader);
    case MSG_CITIZEN_ADD:
      return handle_citizen_add(host, from, reader);
    case MSG_CITIZEN_CHANGE:
      return handle_citizen_change(host, from, reader);
    case MSG_CITIZEN_DELETE:
      return handle_citizen_delete(host, from, reader);
    case MSG_UNIVERSE_ATTRIBUTES_CHANGE:
      return handle_universe_attributes_change(host, from, reader);
    case MSG_UNIVERSE_EJECTION_ADD:
      return handle_ejection_add(host, from, reader);
    default:
      // Any other message type is answered with a protocol error.
      return RC_PROTOCOL_ERROR;
  }
}

}  // namespace vq::sandbox
