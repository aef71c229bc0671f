// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vq::testing {

// Runs virtual time for as long as it lives (see platform/tick.h).
class VirtualClock {
 public:
  explicit VirtualClock(uint32_t start_tick = 1000000, int grace_ms = 20);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  void advance(uint32_t milliseconds);
  uint32_t now() const;
};

// A file name in a fresh temporary directory, removed with the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& base_name = "file");
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  bool exists() const;
  std::string read() const;

 private:
  std::string directory_;
  std::string path_;
};

}  // namespace vq::testing
