/* Compiled as C99 against the public header only, and linked against the
 * shared library: the header is C, and the exported functions are reachable
 * under their plain names. */
#include <stdio.h>
#include <string.h>

#include "vq.h"

static int failures = 0;

static void expect_int(const char* what, int actual, int expected) {
  if (actual != expected) {
    printf("FAILED %s: %d, expected %d\n", what, actual, expected);
    ++failures;
  }
}

static void on_chat(void) {}
static void on_login(int reason) { (void)reason; }

int main(void) {
  vq_event_handler event = on_chat;
  vq_callback_handler callback = on_login;
  enum vq_attribute attribute = VQ_LOGIN_NAME;
  (void)event;
  (void)callback;

  expect_int("attribute before init", vq_int(VQ_LOGIN_CITIZEN), RC_NOT_INITIALIZED);
  expect_int("wrong version", vq_init(12), RC_VERSION_MISMATCH);
  expect_int("init", vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
  expect_int("no instance yet", vq_string_set(attribute, "bot"), RC_NO_INSTANCE);
  if (vq_string(attribute) != NULL) {
    printf("FAILED vq_string without instance is not null\n");
    ++failures;
  }
  (void)vq_random();
  expect_int("term", vq_term(), 0);
  if (failures == 0) printf("C header test passed\n");
  return failures == 0 ? 0 : 1;
}
