// Citizen administration: look citizens up in the universe's register, step
// through it, and add, change and delete citizens. Each request is one
// universe message; the look-ups are answered by the citizen's attributes, the
// changes by a citizen result, and both replies carry the universe's reason.
#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "requests/request.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "vq.h"

namespace vq {
namespace {

using universe_in::MSG_CITIZEN_ATTRIBUTES;
using universe_in::MSG_CITIZEN_RESULT;

// Sends one citizen message built from `fields` (ending with FT_FINISH) and
// reports its reply: through `callback` when it is installed, otherwise by
// waiting for the reply and returning the universe's reason. The fields are
// read from the checked instance before anything runs that could change them.
template <typename... Fields>
int citizen_request(instance* requester, universe_out::message type, int callback,
                    universe_in::message reply, Fields&&... fields) {
  handler_scope scope;
  int result = stream_send(requester->universe_stream, FT_BEGIN, type, fields...);
  if (result != RC_SUCCESS) return result;
  if (callback_installed(callback)) return RC_SUCCESS;
  result = wait_universe_reply(requester, reply);
  if (result != RC_SUCCESS) return result;
  return requester->last_universe_reason;
}

int citizen_number(const instance* requester) {
  return attr_get_int(requester->attributes, VQ_CITIZEN_NUMBER);
}

// A look-up that starts from the citizen last reported.
int citizen_step(universe_out::message type) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  return citizen_request(requester, type, VQ_CALLBACK_CITIZEN_ATTRIBUTES, MSG_CITIZEN_ATTRIBUTES,
                         FT_INT, citizen_number(requester), FT_FINISH);
}

}  // namespace
}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_citizen_attributes_by_name(const char* name) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  return citizen_request(requester, universe_out::MSG_CITIZEN_BY_NAME,
                         VQ_CALLBACK_CITIZEN_ATTRIBUTES, MSG_CITIZEN_ATTRIBUTES, FT_STRING, name,
                         FT_FINISH);
}

extern "C" VQ_API int vq_citizen_attributes_by_number(int citizen) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  return citizen_request(requester, universe_out::MSG_CITIZEN_BY_NUMBER,
                         VQ_CALLBACK_CITIZEN_ATTRIBUTES, MSG_CITIZEN_ATTRIBUTES, FT_INT, citizen,
                         FT_FINISH);
}

extern "C" VQ_API int vq_citizen_next(void) {
  return citizen_step(universe_out::MSG_CITIZEN_NEXT);
}

extern "C" VQ_API int vq_citizen_previous(void) {
  return citizen_step(universe_out::MSG_CITIZEN_PREVIOUS);
}

extern "C" VQ_API int vq_citizen_add(void) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  const attribute_block* citizen = requester->attributes;
  return citizen_request(requester, universe_out::MSG_CITIZEN_ADD, VQ_CALLBACK_CITIZEN_RESULT,
                         MSG_CITIZEN_RESULT, FT_INT, citizen_number(requester), FT_STRING,
                         attr_get_string(citizen, VQ_CITIZEN_FIELD_0), FT_STRING,
                         attr_get_string(citizen, VQ_CITIZEN_FIELD_1), FT_STRING,
                         attr_get_string(citizen, VQ_CITIZEN_FIELD_2), FT_BYTE,
                         attr_get_int(citizen, VQ_CITIZEN_FIELD_19), FT_FINISH);
}

extern "C" VQ_API int vq_citizen_change(void) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  // The number and every writable citizen field go back; the read-only
  // fields 17 and 20 are the universe's own.
  const attribute_block* citizen = requester->attributes;
  return citizen_request(requester, universe_out::MSG_CITIZEN_CHANGE, VQ_CALLBACK_CITIZEN_RESULT,
                         MSG_CITIZEN_RESULT, FT_INT, citizen_number(requester), FT_STRING,
                         attr_get_string(citizen, VQ_CITIZEN_FIELD_0), FT_STRING,
                         attr_get_string(citizen, VQ_CITIZEN_FIELD_1), FT_STRING,
                         attr_get_string(citizen, VQ_CITIZEN_FIELD_2), FT_STRING,
                         attr_get_string(citizen, VQ_CITIZEN_FIELD_3), FT_INT,
                         attr_get_int(citizen, VQ_CITIZEN_FIELD_18), FT_BYTE,
                         attr_get_int(citizen, VQ_CITIZEN_FIELD_19), FT_INT,
                         attr_get_int(citizen, VQ_CITIZEN_FIELD_21), FT_FINISH);
}

extern "C" VQ_API int vq_citizen_delete(int citizen) {
  instance* requester = nullptr;
  int result = request_check(&requester);
  if (result != RC_SUCCESS) return result;
  return citizen_request(requester, universe_out::MSG_CITIZEN_DELETE, VQ_CALLBACK_CITIZEN_RESULT,
                         MSG_CITIZEN_RESULT, FT_INT, citizen, FT_FINISH);
}
