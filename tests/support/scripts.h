// The server's half of the common exchanges, for tests that need an instance
// logged in, or in a world, before the part they are about. Each runs on the
// peer's thread and reports mismatches as test failures.
#pragma once

#include <cstdint>
#include <string>

#include "support/peer.h"

namespace vq::testing {

// The login attributes the scripts expect; set_login_attributes() sets them
// on the current instance.
inline constexpr int SCRIPT_CITIZEN = 1234;
inline constexpr const char* SCRIPT_LOGIN_NAME = "seed";
inline constexpr const char* SCRIPT_PASSWORD = "secret";
inline constexpr const char* SCRIPT_APPLICATION = "tests";
void set_login_attributes();

// Universe: expects the sealed login, sends the keys and the login reply.
void serve_login(PeerConnection& universe, int reason = 0, int session = 77);

// Universe: expects the world look-up of `name` (as the application typed it)
// and answers with the address of `world` and its build.
void serve_world_lookup(PeerConnection& universe, const std::string& name,
                        const ScriptedPeer& world, int build);

// World: expects the world login of a build-20 world (sealed, named), sends
// the world keys and then the world's settings (none: every default), which
// admits the instance.
void serve_world_login(PeerConnection& world, const std::string& lower_case_name,
                       int session = 77, int enter_argument = 50);

}  // namespace vq::testing
