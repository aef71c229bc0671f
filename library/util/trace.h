// The transport's diagnostic trace: one time-stamped line per operation,
// written to a text file. Its settings are fixed at build time (build_config.h)
// and are all off by default; tests replace them with trace_configure().
//
// Callers test trace_on() and call trace() only when it is true, so a build
// without the trace pays one predictable branch per operation.
#pragma once

#include <string>

namespace vq {

struct trace_settings {
  bool enabled = false;
  std::string file_name;          // up to 255 characters
  bool relative_times = false;    // each line carries the time until the next line
  bool close_each_line = false;   // reopen for appending and close for every line
};

// The build-time settings.
trace_settings trace_build_settings();

// Replaces the settings in force. Closes the open file and forgets a held-back
// line first, so a test starts from the state of a freshly loaded library.
void trace_configure(const trace_settings& settings);

// Whether the trace is on.
bool trace_on();

// Writes one line; the text is cut to 1023 characters. A file that cannot be
// opened costs the line and nothing else.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vq
