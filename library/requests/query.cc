// The property query: the objects of a sector, cell by cell, reported through
// the cell events while the world answers; and the sector a cell belongs to.
#include <cstdint>

#include "core/events.h"
#include "core/instance.h"
#include "requests/request.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "vq.h"

namespace vq {
namespace {

// Cells along one side of a sector.
constexpr int64_t SECTOR_CELLS = 8;
// Sector 0 holds the cells -4 to 3.
constexpr int64_t SECTOR_CELL_OFFSET = 4;

}  // namespace
}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_query(int sector_x, int sector_z, int sequence[3][3]) {
  instance* querying = nullptr;
  int result = request_check(&querying);
  if (result != RC_SUCCESS) return result;
  if (sequence == nullptr) return RC_NULL_POINTER;
  if (querying->world_state != WORLD_ENTERED) return RC_NO_CONNECTION;
  if (querying->query_in_progress) return RC_QUERY_IN_PROGRESS;
  handler_scope scope;
  stream* world = querying->world_stream;
  // The sector numbers go out as their low 16 bits.
  result = stream_send(world, FT_BEGIN, world_out::MSG_QUERY, FT_SHORT, sector_x, FT_SHORT,
                       sector_z, FT_END);
  if (result != RC_SUCCESS) return result;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      result = stream_send(world, FT_INT, sequence[row][column], FT_END);
      if (result != RC_SUCCESS) return result;
    }
  }
  result = stream_send(world, FT_FINISH);
  if (result != RC_SUCCESS) return result;
  querying->query_in_progress = true;
  if (callback_installed(VQ_CALLBACK_QUERY)) return RC_SUCCESS;
  // The cell events fire while this waits; VQ_QUERY_COMPLETE tells the
  // caller which of the two end messages closed the answer.
  return wait_world_reply_any(querying, world_in::MSG_QUERY_END_PARTIAL,
                              world_in::MSG_QUERY_END_COMPLETE);
}

extern "C" VQ_API int vq_sector_from_cell(int cell) {
  // Rounded toward minus infinity, in 64 bits so that cells near the ends of
  // the int range do not overflow.
  int64_t shifted = static_cast<int64_t>(cell) + SECTOR_CELL_OFFSET;
  int64_t sector = shifted / SECTOR_CELLS;
  if (shifted % SECTOR_CELLS != 0 && shifted < 0) --sector;
  return static_cast<int>(sector);
}
