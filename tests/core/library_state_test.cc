// Start-up and shutdown of the library as a whole.
#include <gtest/gtest.h>

#include "core/instance.h"
#include "core/library_state.h"
#include "platform/net.h"
#include "vq.h"

namespace vq {
namespace {

class LibraryStateTest : public ::testing::Test {
 protected:
  // Calls vq_term until the library reports it is no longer initialised, so a test that stops
  // early does not leave it started for the next test.
  void TearDown() override {
    while (library.initialised) vq_term();
  }
};

// The version is checked before and after start-up; a wrong version after a successful init leaves
// the library running.
TEST_F(LibraryStateTest, WrongVersionIsRefusedBeforeAndAfterStartUp) {
  for (int version : {0, 12, 14, -13}) {
    EXPECT_EQ(vq_init(version), RC_VERSION_MISMATCH) << version;
    EXPECT_FALSE(library.initialised);
  }
  ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
  EXPECT_EQ(vq_init(12), RC_VERSION_MISMATCH);
  EXPECT_TRUE(library.initialised);
}

// A second init keeps the same world-address cache and does not start the network again: the count
// is 1, and 0 after one term.
TEST_F(LibraryStateTest, SecondInitChangesNothingAndStartsTheNetworkOnce) {
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  hash_table* cache = library.world_address_cache;
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(vq_init(13), RC_SUCCESS);
  EXPECT_EQ(library.world_address_cache, cache);
  EXPECT_EQ(net_startup_count(), 1);
  EXPECT_EQ(vq_term(), 0);
  EXPECT_EQ(net_startup_count(), 0);
}

TEST_F(LibraryStateTest, CheckedCallsAnswerNotInitializedAfterTerm) {
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  ASSERT_EQ(vq_term(), 0);
  EXPECT_EQ(vq_int(VQ_LOGIN_CITIZEN), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_bool(VQ_QUERY_COMPLETE), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_int_set(VQ_LOGIN_CITIZEN, 1), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_string_set(VQ_LOGIN_NAME, "x"), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_string(VQ_LOGIN_NAME), nullptr);
  EXPECT_EQ(vq_init(13), RC_SUCCESS);
}

// Term destroys all three linked instances and clears the list, the current instance and the
// cache.
TEST_F(LibraryStateTest, TermDestroysEveryInstanceAndLeavesNoCurrent) {
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    instance* created = instance_create();
    ASSERT_NE(created, nullptr);
    instance_link(created);
    ASSERT_EQ(vq_string_set(VQ_LOGIN_NAME, "bot"), RC_SUCCESS);
  }
  EXPECT_EQ(library.instance_count, 3);
  EXPECT_EQ(vq_term(), 0);
  EXPECT_EQ(library.instance_count, 0);
  EXPECT_EQ(library.instance_list, nullptr);
  EXPECT_EQ(library.current_instance, nullptr);
  EXPECT_EQ(library.world_address_cache, nullptr);
}

// The second term returns the socket interface's WSANOTINITIALISED, and init still works
// afterwards.
TEST_F(LibraryStateTest, SecondTermInARowIsHarmless) {
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  EXPECT_EQ(vq_term(), 0);
  // The socket interface reports that it was not started.
  EXPECT_EQ(vq_term(), WSANOTINITIALISED);
  EXPECT_FALSE(library.initialised);
  EXPECT_EQ(vq_init(13), RC_SUCCESS);
}

// The event and callback tables are kept across term and the next init.
TEST_F(LibraryStateTest, HandlersSurviveTerm) {
  static int calls = 0;
  library.events[VQ_EVENT_CHAT] = [] { ++calls; };
  library.callbacks[VQ_CALLBACK_LOGIN] = [](int) { ++calls; };
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  ASSERT_EQ(vq_term(), 0);
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  EXPECT_NE(library.events[VQ_EVENT_CHAT], nullptr);
  EXPECT_NE(library.callbacks[VQ_CALLBACK_LOGIN], nullptr);
}

// At least one of eight draws must be nonzero after init.
TEST_F(LibraryStateTest, InitSeedsTheGenerator) {
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  int nonzero = 0;
  for (int i = 0; i < 8; ++i) nonzero += vq_random() != 0;
  EXPECT_GT(nonzero, 0);
}

}  // namespace
}  // namespace vq
