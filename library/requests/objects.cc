// Object building: add, change and delete one object of the entered world.
// The object is described by the VQ_OBJECT_* attributes of the current
// instance; the world answers each request with one MSG_OBJECT_RESULT.
#include <cstdint>

#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "requests/request.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "util/random.h"
#include "vq.h"

namespace vq {
namespace {

// Coordinate units along one side of a cell.
constexpr int CELL_SIZE = 1000;

// The cell a coordinate lies in, rounded toward minus infinity: -1 and -1000
// are in cell -1, -1001 in cell -2. Written without c - 999, which would
// overflow for the most negative coordinates.
int cell_of(int coordinate) {
  int cell = coordinate / CELL_SIZE;
  if (coordinate % CELL_SIZE != 0 && coordinate < 0) --cell;
  return cell;
}

// The frame's first checks for an object request: a logged-in current
// instance that has entered a world.
int object_request_check(instance** checked) {
  int result = request_check(checked);
  if (result != RC_SUCCESS) return result;
  if ((*checked)->world_state != WORLD_ENTERED) return RC_NO_CONNECTION;
  return RC_SUCCESS;
}

int attribute(const instance* target, int number) {
  return attr_get_int(target->attributes, number);
}

const char* text(const instance* target, int number) {
  return attr_get_string(target->attributes, number);
}

// After the send: 0 at once when the result will come through the callback,
// otherwise the world's object result, or why it can no longer come.
int object_result(instance* requesting) {
  if (callback_installed(VQ_CALLBACK_OBJECT_RESULT)) return RC_SUCCESS;
  int result = wait_world_reply(requesting, world_in::MSG_OBJECT_RESULT);
  if (result != RC_SUCCESS) return result;
  return requesting->world_object_result;
}

}  // namespace
}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_object_add(void) {
  instance* requesting = nullptr;
  int result = object_request_check(&requesting);
  if (result != RC_SUCCESS) return result;
  handler_scope scope;
  uint32_t number = random_next();
  attr_set_int(requesting->attributes, VQ_OBJECT_NUMBER, static_cast<int32_t>(number));
  result = stream_send(
      requesting->world_stream, FT_BEGIN, world_out::MSG_OBJECT_ADD, FT_INT, number, FT_INT,
      attribute(requesting, VQ_OBJECT_X), FT_INT, attribute(requesting, VQ_OBJECT_Y), FT_INT,
      attribute(requesting, VQ_OBJECT_Z), FT_SHORT, attribute(requesting, VQ_OBJECT_ROTATION),
      FT_STRING, text(requesting, VQ_OBJECT_NAME), FT_STRING,
      text(requesting, VQ_OBJECT_DESCRIPTION), FT_STRING, text(requesting, VQ_OBJECT_EXTRA_TEXT),
      FT_FINISH);
  if (result != RC_SUCCESS) return result;
  // The reply's handler leaves the number the world sent in VQ_OBJECT_NUMBER.
  return object_result(requesting);
}

extern "C" VQ_API int vq_object_change(void) {
  instance* requesting = nullptr;
  int result = object_request_check(&requesting);
  if (result != RC_SUCCESS) return result;
  handler_scope scope;
  uint32_t number = random_next();
  // The old object is named by its number and the cell it lies in.
  result = stream_send(
      requesting->world_stream, FT_BEGIN, world_out::MSG_OBJECT_CHANGE, FT_INT,
      attribute(requesting, VQ_OBJECT_OLD_NUMBER), FT_SHORT,
      cell_of(attribute(requesting, VQ_OBJECT_OLD_X)), FT_SHORT,
      cell_of(attribute(requesting, VQ_OBJECT_OLD_Z)), FT_INT, number, FT_INT,
      attribute(requesting, VQ_OBJECT_X), FT_INT, attribute(requesting, VQ_OBJECT_Y), FT_INT,
      attribute(requesting, VQ_OBJECT_Z), FT_SHORT, attribute(requesting, VQ_OBJECT_ROTATION),
      FT_STRING, text(requesting, VQ_OBJECT_NAME), FT_STRING,
      text(requesting, VQ_OBJECT_DESCRIPTION), FT_STRING, text(requesting, VQ_OBJECT_EXTRA_TEXT),
      FT_INT, attribute(requesting, VQ_OBJECT_OWNER), FT_FINISH);
  if (result != RC_SUCCESS) return result;
  attr_set_int(requesting->attributes, VQ_OBJECT_NUMBER, static_cast<int32_t>(number));
  if (callback_installed(VQ_CALLBACK_OBJECT_RESULT)) return RC_SUCCESS;
  result = wait_world_reply(requesting, world_in::MSG_OBJECT_RESULT);
  if (result != RC_SUCCESS) return result;
  // The reply's handler stored the number the world sent; the application
  // is to see the number of the object it made.
  attr_set_int(requesting->attributes, VQ_OBJECT_NUMBER, static_cast<int32_t>(number));
  return requesting->world_object_result;
}

extern "C" VQ_API int vq_object_delete(void) {
  instance* requesting = nullptr;
  int result = object_request_check(&requesting);
  if (result != RC_SUCCESS) return result;
  handler_scope scope;
  result = stream_send(requesting->world_stream, FT_BEGIN, world_out::MSG_OBJECT_DELETE, FT_INT,
                       attribute(requesting, VQ_OBJECT_NUMBER), FT_SHORT,
                       cell_of(attribute(requesting, VQ_OBJECT_X)), FT_SHORT,
                       cell_of(attribute(requesting, VQ_OBJECT_Z)), FT_FINISH);
  if (result != RC_SUCCESS) return result;
  return object_result(requesting);
}
