/*
 * Thin wrappers for tests. VirtualClock starts virtual time when constructed, advances it on
 * request, reads it through tick_now and stops it when destroyed. TemporaryFile creates a private
 * directory with mkdtemp and names a file inside it. When it is destroyed it removes the whole
 * directory, together with anything written there.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tick.h"

namespace vq::testing {

VirtualClock::VirtualClock(uint32_t start_tick, int grace_ms) {
  virtual_clock_start(start_tick, grace_ms);
}

VirtualClock::~VirtualClock() { virtual_clock_stop(); }

void VirtualClock::advance(uint32_t milliseconds) { virtual_clock_advance(milliseconds); }

uint32_t VirtualClock::now() const { return tick_now(); }

TemporaryFile::TemporaryFile(const std::string& base_name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vq-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  directory_ = pattern;
  path_ = (std::filesystem::path(directory_) / base_name).string();
}

TemporaryFile::~TemporaryFile() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

bool TemporaryFile::exists() const { return std::filesystem::exists(path_); }

std::string TemporaryFile::read() const {
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace vq::testing
