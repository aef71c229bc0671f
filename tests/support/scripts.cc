/*
 * Plays the server's side of the login, the world look-up and the world login on a PeerConnection.
 * Each function checks the fields the client sends, in order, and answers with fixed keys and
 * replies. The universe functions share one connection, the login first and then the look-up.
 * serve_world_login runs on the connection the client opens to the world whose address the look-up
 * returned. Every expect is followed by an at_end check, so an extra field also fails the test.
 */
#include "support/scripts.h"

#include "vq.h"

namespace vq::testing {
namespace {

// Types as the wire carries them.
constexpr int UNIVERSE_LOGIN = 47;
constexpr int UNIVERSE_LOGIN_REPLY = 20;
constexpr int UNIVERSE_WORLD_LOOKUP = 24;
constexpr int UNIVERSE_WORLD_ADDRESS = 0;
constexpr int WORLD_LOGIN_NAMED = 12;
constexpr int WORLD_ATTRIBUTES = 1;

}  // namespace

void set_login_attributes() {
  EXPECT_EQ(vq_string_set(VQ_LOGIN_NAME, SCRIPT_LOGIN_NAME), RC_SUCCESS);
  EXPECT_EQ(vq_int_set(VQ_LOGIN_CITIZEN, SCRIPT_CITIZEN), RC_SUCCESS);
  EXPECT_EQ(vq_string_set(VQ_LOGIN_PRIVILEGE_PASSWORD, SCRIPT_PASSWORD), RC_SUCCESS);
  EXPECT_EQ(vq_string_set(VQ_LOGIN_APPLICATION, SCRIPT_APPLICATION), RC_SUCCESS);
}

void serve_login(PeerConnection& universe, int reason, int session) {
  auto login = universe.expect(UNIVERSE_LOGIN, Sealing::sealed);
  EXPECT_EQ(login.fields.int_(), 13);
  // The name, citizen, password and application must arrive in this order and match what
  // set_login_attributes sets.
  EXPECT_EQ(login.fields.string(), SCRIPT_LOGIN_NAME);
  EXPECT_EQ(login.fields.int_(), SCRIPT_CITIZEN);
  EXPECT_EQ(login.fields.string(), SCRIPT_PASSWORD);
  EXPECT_EQ(login.fields.string(), SCRIPT_APPLICATION);
  EXPECT_TRUE(login.fields.at_end());
  // The keys are sent before the login reply, which carries `reason` and the session number that
  // serve_world_login later expects, 77 by default on both sides.
  universe.send_universe_keys(0x1234, 0x0321);
  universe.send_universe(reason, UNIVERSE_LOGIN_REPLY,
                         FieldWriter().short_(session).string("Seed"));
}

void serve_world_lookup(PeerConnection& universe, const std::string& name,
                        const ScriptedPeer& world, int build) {
  auto lookup = universe.expect(UNIVERSE_WORLD_LOOKUP);
  EXPECT_EQ(lookup.fields.string(), name);
  EXPECT_TRUE(lookup.fields.at_end());
  // Answers with reason 0, the name as asked, the world peer's address in network order, its port
  // and the given build.
  universe.send_universe(0, UNIVERSE_WORLD_ADDRESS,
                         FieldWriter()
                             .string(name)
                             .address(world.address_network_order())
                             .short_(world.port())
                             .short_(build));
}

void serve_world_login(PeerConnection& world, const std::string& lower_case_name, int session,
                       int enter_argument) {
  auto login = world.expect(WORLD_LOGIN_NAMED, Sealing::sealed);
  // The name must arrive in lower case as the caller passes it, for example "lobby" after a
  // look-up of "Lobby".
  EXPECT_EQ(login.fields.string(), lower_case_name);
  EXPECT_EQ(login.fields.short_(), session);
  EXPECT_EQ(login.fields.byte(), enter_argument);
  EXPECT_TRUE(login.fields.at_end());
  world.send_world_keys(0x0777, 0x0888);
  world.send_world(WORLD_ATTRIBUTES, FieldWriter());
}

}  // namespace vq::testing
