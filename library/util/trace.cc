#include "util/trace.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "build_config.h"
#include "platform/tick.h"

namespace vq {
namespace {

constexpr int FILE_NAME_CAPACITY = 256;  // 255 characters and the terminator
constexpr int LINE_CAPACITY = 1024;      // 1023 characters and the terminator

// The settings in force, kept in plain storage that is ready before any code
// runs, so that a trace line written during start-up or shutdown is safe.
struct trace_state {
  bool enabled;
  bool relative_times;
  bool close_each_line;
  char file_name[FILE_NAME_CAPACITY];
};

constexpr trace_state build_state() {
  trace_state state{};
  state.enabled = build_config::trace_enabled;
  state.relative_times = build_config::trace_relative_times;
  state.close_each_line = build_config::trace_close_each_line;
  static_assert(sizeof(build_config::trace_file_name) <= FILE_NAME_CAPACITY,
                "the trace file name is limited to 255 characters");
  for (size_t i = 0; i < sizeof(build_config::trace_file_name); ++i) {
    state.file_name[i] = build_config::trace_file_name[i];
  }
  return state;
}

constinit trace_state settings = build_state();
constinit std::FILE* trace_file = nullptr;
// Relative mode: the line held back until the next one tells how long it lasted.
constinit bool line_held = false;
constinit uint32_t held_tick = 0;
constinit char held_line[LINE_CAPACITY] = {};

void close_file() {
  if (trace_file != nullptr) std::fclose(trace_file);
  trace_file = nullptr;
}

}  // namespace

trace_settings trace_build_settings() {
  trace_settings result;
  result.enabled = build_config::trace_enabled;
  result.file_name = build_config::trace_file_name;
  result.relative_times = build_config::trace_relative_times;
  result.close_each_line = build_config::trace_close_each_line;
  return result;
}

void trace_configure(const trace_settings& new_settings) {
  close_file();
  line_held = false;
  held_tick = 0;
  held_line[0] = '\0';

  settings.enabled = new_settings.enabled;
  settings.relative_times = new_settings.relative_times;
  settings.close_each_line = new_settings.close_each_line;
  // A name too long to keep is not cut to another file's name: it stays empty,
  // which no file can be opened under, so every line is dropped.
  settings.file_name[0] = '\0';
  if (new_settings.file_name.size() < FILE_NAME_CAPACITY) {
    std::memcpy(settings.file_name, new_settings.file_name.c_str(),
                new_settings.file_name.size() + 1);
  }
}

bool trace_on() {
  return settings.enabled;
}

void trace(const char* format, ...) {
  if (!settings.enabled || format == nullptr) return;

  char text[LINE_CAPACITY];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return;

  if (trace_file == nullptr) {
    trace_file = std::fopen(settings.file_name, settings.close_each_line ? "a" : "w");
    if (trace_file == nullptr) return;
  }

  uint32_t now = tick_now();
  if (!settings.relative_times) {
    std::fprintf(trace_file, "%5d: %s\n", static_cast<int32_t>(now), text);
  } else {
    if (line_held) {
      std::fprintf(trace_file, "%5d: %s\n", static_cast<int32_t>(tick_since(now, held_tick)),
                   held_line);
    }
    size_t kept = length < LINE_CAPACITY ? static_cast<size_t>(length) : LINE_CAPACITY - 1;
    std::memcpy(held_line, text, kept + 1);
    held_tick = now;
    line_held = true;
  }
  std::fflush(trace_file);
  if (settings.close_each_line) close_file();
}

}  // namespace vq
