// Citizen look-ups and changes against a scripted universe: the fields of
// each message, the synchronous and the asynchronous reply, and the checks
// before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peer.h"
#include "support/world_fixture.h"
#include "vq.h"

namespace vq {
namespace {

using testing::Bytes;
using testing::FieldWriter;
using testing::PeerConnection;

// Reply types as the wire carries them.
constexpr int CITIZEN_ATTRIBUTES = 25;
constexpr int CITIZEN_RESULT = 26;

// The number every reply carries, whatever the request sent.
constexpr int REPLY_NUMBER = 900;

struct CitizenCase {
  const char* name;
  int (*request)();
  int type;
  Bytes fields;
  int reply_type;
  int callback;
};

// Every request with the citizen attributes of set_citizen_attributes(). An
// int of -7 goes out as its four bytes, a true flag as the byte 1.
const std::vector<CitizenCase>& citizen_cases() {
  static const std::vector<CitizenCase> cases = {
      {"by name", [] { return vq_citizen_attributes_by_name("Alice Smith"); }, 54,
       FieldWriter().string("Alice Smith").bytes(), CITIZEN_ATTRIBUTES,
       VQ_CALLBACK_CITIZEN_ATTRIBUTES},
      {"by number", [] { return vq_citizen_attributes_by_number(70000); }, 55,
       FieldWriter().int_(70000).bytes(), CITIZEN_ATTRIBUTES, VQ_CALLBACK_CITIZEN_ATTRIBUTES},
      {"add", vq_citizen_add, 56,
       FieldWriter()
           .int_(501)
           .string("Alice")
           .string("pass")
           .string("a@example.org")
           .byte(1)
           .bytes(),
       CITIZEN_RESULT, VQ_CALLBACK_CITIZEN_RESULT},
      {"change", vq_citizen_change, 57,
       FieldWriter()
           .int_(501)
           .string("Alice")
           .string("pass")
           .string("a@example.org")
           .string("a comment")
           .int_(static_cast<uint32_t>(-7))
           .byte(1)
           .int_(123456)
           .bytes(),
       CITIZEN_RESULT, VQ_CALLBACK_CITIZEN_RESULT},
      {"delete", [] { return vq_citizen_delete(502); }, 58, FieldWriter().int_(502).bytes(),
       CITIZEN_RESULT, VQ_CALLBACK_CITIZEN_RESULT},
      {"next", vq_citizen_next, 59, FieldWriter().int_(501).bytes(), CITIZEN_ATTRIBUTES,
       VQ_CALLBACK_CITIZEN_ATTRIBUTES},
      {"previous", vq_citizen_previous, 60, FieldWriter().int_(501).bytes(), CITIZEN_ATTRIBUTES,
       VQ_CALLBACK_CITIZEN_ATTRIBUTES},
  };
  return cases;
}

void set_citizen_attributes() {
  ASSERT_EQ(vq_int_set(VQ_CITIZEN_NUMBER, 501), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_CITIZEN_FIELD_0, "Alice"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_CITIZEN_FIELD_1, "pass"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_CITIZEN_FIELD_2, "a@example.org"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_CITIZEN_FIELD_3, "a comment"), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_CITIZEN_FIELD_18, -7), RC_SUCCESS);
  ASSERT_EQ(vq_bool_set(VQ_CITIZEN_FIELD_19, 1), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_CITIZEN_FIELD_21, 123456), RC_SUCCESS);
}

// Expects the case's message and answers it with `reason` and REPLY_NUMBER.
void serve_citizen_case(PeerConnection& universe, const CitizenCase& c, int reason) {
  auto message = universe.expect(c.type);
  EXPECT_EQ(testing::hex(message.fields.bytes()), testing::hex(c.fields)) << c.name;
  universe.send_universe(reason, c.reply_type, FieldWriter().int_(REPLY_NUMBER));
}

using CitizensTest = testing::WorldFixture;

TEST_F(CitizensTest, SynchronousRequestReturnsTheUniverseReason) {
  log_in([](PeerConnection& universe) {
    for (const CitizenCase& c : citizen_cases())
      serve_citizen_case(universe, c, RC_NO_SUCH_CITIZEN);
  });
  for (const CitizenCase& c : citizen_cases()) {
    // Only the other group's callback: it must not make the request return
    // at once.
    const bool look_up = c.callback == VQ_CALLBACK_CITIZEN_ATTRIBUTES;
    vq_callback_set(look_up ? VQ_CALLBACK_CITIZEN_ATTRIBUTES : VQ_CALLBACK_CITIZEN_RESULT, nullptr);
    vq_callback_set(look_up ? VQ_CALLBACK_CITIZEN_RESULT : VQ_CALLBACK_CITIZEN_ATTRIBUTES,
                    [](int) {});
    set_citizen_attributes();
    EXPECT_EQ(c.request(), RC_NO_SUCH_CITIZEN) << c.name;
    // A refusal still carries a number, and it has been stored.
    EXPECT_EQ(vq_int(VQ_CITIZEN_NUMBER), REPLY_NUMBER) << c.name;
  }
}

TEST_F(CitizensTest, AsynchronousRequestReturnsAtOnceAndTheCallbackGetsTheReason) {
  log_in([](PeerConnection& universe) {
    for (const CitizenCase& c : citizen_cases())
      serve_citizen_case(universe, c, RC_NO_SUCH_CITIZEN);
  });
  for (const CitizenCase& c : citizen_cases()) {
    // Only the request's own slot: a request that looked at the other one
    // would wait and return the reason itself.
    vq_callback_set(VQ_CALLBACK_CITIZEN_ATTRIBUTES, nullptr);
    vq_callback_set(VQ_CALLBACK_CITIZEN_RESULT, nullptr);
    vq_callback_set(c.callback,
                    [](int reason) { testing::record("reason " + std::to_string(reason)); });
    set_citizen_attributes();
    log_.clear();
    EXPECT_EQ(c.request(), RC_SUCCESS) << c.name;
    EXPECT_TRUE(log_.empty()) << c.name;
    for (int pass = 0; pass < 100 && log_.empty(); ++pass)
      ASSERT_EQ(vq_wait(100), RC_SUCCESS);
    EXPECT_EQ(log_, std::vector<std::string>{"reason 3"}) << c.name;
    EXPECT_EQ(vq_int(VQ_CITIZEN_NUMBER), REPLY_NUMBER) << c.name;
  }
}

TEST_F(CitizensTest, NameOverTwoHundredFiftyFiveCharactersIsNotSent) {
  const std::string longest(255, 'n');
  log_in([longest](PeerConnection& universe) {
    auto message = universe.expect(54);
    EXPECT_EQ(message.fields.string(), longest);
    EXPECT_TRUE(message.fields.at_end());
    universe.send_universe(0, CITIZEN_ATTRIBUTES, FieldWriter().int_(1));
  });
  EXPECT_EQ(vq_citizen_attributes_by_name(longest.c_str()), RC_SUCCESS);
  // The peer's closing check fails on any byte sent after this.
  EXPECT_EQ(vq_citizen_attributes_by_name((longest + "n").c_str()), RC_STRING_TOO_LONG);
}

TEST_F(CitizensTest, NothingIsSentBeforeTheLogin) {
  create_silent();
  set_citizen_attributes();
  for (const CitizenCase& c : citizen_cases()) {
    EXPECT_EQ(c.request(), RC_NO_CONNECTION) << c.name;
  }
}

TEST(CitizensWithoutInstance, RequestsAreRefusedBeforeInitAndWithoutInstance) {
  for (const CitizenCase& c : citizen_cases()) {
    EXPECT_EQ(c.request(), RC_NOT_INITIALIZED) << c.name;
  }
  ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
  for (const CitizenCase& c : citizen_cases()) {
    EXPECT_EQ(c.request(), RC_NO_INSTANCE) << c.name;
  }
  vq_term();
}

}  // namespace
}  // namespace vq
