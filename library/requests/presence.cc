#include "requests/presence.h"

#include <cstdint>
#include <cstring>

#include "core/attributes.h"
#include "core/instance.h"
#include "requests/request.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "vq.h"

namespace vq {
namespace {

// The checks every presence request makes: an instance logged into its
// universe and in an entered world.
int check_world_entered(instance** checked) {
  int result = request_check(checked);
  if (result != RC_SUCCESS) return result;
  return (*checked)->world_state == WORLD_ENTERED ? RC_SUCCESS : RC_NO_CONNECTION;
}

// A text the wire cannot carry is refused before anything is written: a
// failed field would stay in the stream's status and cost the connection.
bool text_fits(const char* text) {
  return text == nullptr || std::strlen(text) <= static_cast<size_t>(FIELD_MAX_LENGTH);
}

}  // namespace

int state_change_send(instance* sender) {
  if (sender->world_state != WORLD_ENTERED) return RC_NO_CONNECTION;
  // Before the send, so that a failed send is repaired by the next login.
  sender->avatar_state_sent = true;
  const attribute_block* attributes = sender->attributes;
  int32_t x = attr_get_int(attributes, VQ_SELF_X);
  int32_t y = attr_get_int(attributes, VQ_SELF_Y);
  int32_t z = attr_get_int(attributes, VQ_SELF_Z);
  int32_t rotation = attr_get_int(attributes, VQ_SELF_ROTATION);
  int32_t code_1 = attr_get_int(attributes, VQ_SELF_CODE_1);
  int32_t code_2 = attr_get_int(attributes, VQ_SELF_CODE_2);
  return stream_send(sender->world_stream, FT_BEGIN, world_out::MSG_STATE_CHANGE, FT_INT, x, FT_INT,
                     y, FT_INT, z, FT_SHORT, rotation, FT_BYTE, code_1, FT_BYTE, code_2, FT_FINISH);
}

}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_state_change(void) {
  instance* current = nullptr;
  int result = request_check(&current);
  if (result != RC_SUCCESS) return result;
  return state_change_send(current);
}

extern "C" VQ_API int vq_say(const char* text) {
  instance* current = nullptr;
  int result = check_world_entered(&current);
  if (result != RC_SUCCESS) return result;
  if (!text_fits(text)) return RC_STRING_TOO_LONG;
  return stream_send(current->world_stream, FT_BEGIN, world_out::MSG_SAY, FT_STRING, text,
                     FT_FINISH);
}

extern "C" VQ_API int vq_whisper(int session, const char* text) {
  instance* current = nullptr;
  int result = check_world_entered(&current);
  if (result != RC_SUCCESS) return result;
  if (!text_fits(text)) return RC_STRING_TOO_LONG;
  return stream_send(current->world_stream, FT_BEGIN, world_out::MSG_WHISPER, FT_SHORT, session,
                     FT_STRING, text, FT_FINISH);
}

extern "C" VQ_API int vq_world_eject(void) {
  instance* current = nullptr;
  int result = check_world_entered(&current);
  if (result != RC_SUCCESS) return result;
  const attribute_block* attributes = current->attributes;
  int32_t session = attr_get_int(attributes, VQ_EJECT_SESSION);
  int32_t parameter = attr_get_int(attributes, VQ_EJECT_PARAMETER);
  return stream_send(current->world_stream, FT_BEGIN, world_out::MSG_WORLD_EJECT, FT_SHORT, session,
                     FT_INT, parameter, FT_FINISH);
}
