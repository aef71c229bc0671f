/*
 * Tests the trace writer, which trace_configure switches on and points at a file, and which trace
 * then writes printf-style lines to, each led by the VirtualClock tick. In absolute mode each line
 * goes out at once. In relative mode each line is held back until the next trace call and then
 * written with the ticks that passed between the two calls. Each test builds settings through the
 * fixture, and TearDown resets them to the defaults. A later trace_configure call replaces the
 * earlier settings and drops any held line.
 */
#include "util/trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "build_config.h"
#include "support/test_support.h"

namespace vq {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  // Closes the file before the temporary directory goes.
  void TearDown() override { trace_configure(trace_settings{}); }

  // Each call reconfigures the trace, so calling it twice in one test also forgets a held
  // relative-mode line.
  void switch_on(bool relative_times = false, bool close_each_line = false) {
    trace_settings settings;
    settings.enabled = true;
    settings.file_name = file_.path();
    settings.relative_times = relative_times;
    settings.close_each_line = close_each_line;
    trace_configure(settings);
  }

  // Each test's trace target, checked through exists() and read().
  testing::TemporaryFile file_{"trace.log"};
};

TEST_F(TraceTest, DefaultSettingsWriteNothing) {
  // trace_build_settings reflects the build, so the all-false expectations only hold when the
  // build leaves the trace off.
  if (build_config::trace_enabled) GTEST_SKIP() << "this build has the trace switched on";
  trace_settings settings = trace_build_settings();
  EXPECT_FALSE(settings.enabled);
  EXPECT_FALSE(settings.relative_times);
  EXPECT_FALSE(settings.close_each_line);

  // Even with a file named, a trace that is off creates nothing.
  settings.file_name = file_.path();
  trace_configure(settings);
  EXPECT_FALSE(trace_on());
  trace("stream_send");
  EXPECT_FALSE(file_.exists());
}

// One absolute-mode line: the clock tick, the traced text and the exact file content expected.
struct AbsoluteCase {
  uint32_t tick;
  const char* text;
  const char* expected;
};

// Lets gtest name the case by its tick and text in failure output.
void PrintTo(const AbsoluteCase& c, std::ostream* out) {
  *out << "tick " << c.tick << ", " << c.text;
}

class TraceAbsoluteTest : public TraceTest, public ::testing::WithParamInterface<AbsoluteCase> {};

TEST_P(TraceAbsoluteTest, LineCarriesTheTick) {
  const AbsoluteCase& c = GetParam();
  testing::VirtualClock clock(c.tick);
  switch_on();
  EXPECT_TRUE(trace_on());
  trace("%s", c.text);
  EXPECT_EQ(file_.read(), c.expected);
}

// The tick is right-aligned to five characters, and wider numbers overflow the field: 42 gives "
// 42:", 123456 gives "123456:".
INSTANTIATE_TEST_SUITE_P(
    Ticks, TraceAbsoluteTest,
    ::testing::Values(AbsoluteCase{42, "stream_send", "   42: stream_send\n"},
                      AbsoluteCase{0, "tcp_create", "    0: tcp_create\n"},
                      AbsoluteCase{123456, "tcp_wait", "123456: tcp_wait\n"},
                      // The tick is written as a signed 32-bit number.
                      AbsoluteCase{0xFFFFFFFFu, "tcp_send", "   -1: tcp_send\n"},
                      AbsoluteCase{0x80000000u, "tcp_destroy", "-2147483648: tcp_destroy\n"}),
    [](const ::testing::TestParamInfo<AbsoluteCase>& info) {
      return "Tick" + std::to_string(info.param.tick);
    });

TEST_F(TraceTest, FormatsItsValues) {
  testing::VirtualClock clock(7);
  switch_on();
  trace("tcp_receive FAILED: %d", 10054);
  EXPECT_EQ(file_.read(), "    7: tcp_receive FAILED: 10054\n");
}

TEST_F(TraceTest, RelativeModeWritesEachLineWithTheTimeUntilTheNext) {
  testing::VirtualClock clock(5000);
  switch_on(/*relative_times=*/true);
  trace("stream_create");
  // Relative mode holds the first line back, so the file stays empty until the next call supplies
  // its time.
  EXPECT_EQ(file_.read(), "");
  clock.advance(250);
  trace("stream_send");
  EXPECT_EQ(file_.read(), "  250: stream_create\n");
  clock.advance(123456);
  trace("stream_destroy");
  // The third line, stream_destroy, is still held, so only the first two appear.
  EXPECT_EQ(file_.read(), "  250: stream_create\n123456: stream_send\n");
}

TEST_F(TraceTest, ConfigureForgetsTheHeldLine) {
  testing::VirtualClock clock(100);
  switch_on(/*relative_times=*/true);
  trace("held and forgotten");
  // Reconfiguring drops "held and forgotten", so the file starts with "first" and its gap of 3
  // ticks.
  switch_on(/*relative_times=*/true);
  trace("first");
  clock.advance(3);
  trace("second");
  EXPECT_EQ(file_.read(), "    3: first\n");
}

TEST_F(TraceTest, LongTextIsCutTo1023Characters) {
  testing::VirtualClock clock(42);
  switch_on();
  trace("%s", std::string(2000, 'x').c_str());
  // Of the 2000 formatted characters only the first 1023 remain, and the newline is still added
  // after the cut.
  EXPECT_EQ(file_.read(), "   42: " + std::string(1023, 'x') + "\n");
}

TEST_F(TraceTest, LongTextIsCutAlsoWhenHeldBack) {
  testing::VirtualClock clock(42);
  switch_on(/*relative_times=*/true);
  trace("%s", std::string(2000, 'y').c_str());
  trace("next");
  // No ticks pass between the two calls, so the held line is written with a gap of 0.
  EXPECT_EQ(file_.read(), "    0: " + std::string(1023, 'y') + "\n");
}

// The line that finds no file is lost; the trace carries on once the file can
// be opened.
TEST_F(TraceTest, UnopenableFileCostsOnlyTheLine) {
  // Used only for a path whose directory does not exist yet; the directory is created partway
  // through.
  testing::TemporaryFile directory{"missing"};
  trace_settings settings;
  settings.enabled = true;
  settings.file_name = directory.path() + "/trace.log";
  trace_configure(settings);

  testing::VirtualClock clock(42);
  trace("tcp_create");
  // With no directory, this line is dropped and no file appears.
  EXPECT_FALSE(std::filesystem::exists(settings.file_name));

  std::filesystem::create_directory(directory.path());
  clock.advance(1);
  trace("tcp_send");
  std::ifstream in(settings.file_name);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the second line survives, and it shows tick 43 after the one-tick advance.
  EXPECT_EQ(content, "   43: tcp_send\n");
}

TEST_F(TraceTest, OverlongFileNameDropsEveryLine) {
  trace_settings settings;
  settings.enabled = true;
  // Only the fixture's own path is checked, to show that nothing was written there.
  settings.file_name = file_.path() + std::string(300, 'z');
  trace_configure(settings);
  trace("tcp_create");
  EXPECT_FALSE(file_.exists());
}

// Kept open, the file is emptied when the first line opens it; closed after
// every line, it is appended to.
struct FileModeCase {
  const char* name;
  bool close_each_line;
  const char* expected;
};

void PrintTo(const FileModeCase& c, std::ostream* out) {
  *out << c.name;
}

class TraceFileModeTest : public TraceTest, public ::testing::WithParamInterface<FileModeCase> {};

TEST_P(TraceFileModeTest, EarlierContent) {
  const FileModeCase& c = GetParam();
  // Content left from an earlier run, which the kept-open mode wipes and close-each-line mode
  // keeps.
  std::ofstream(file_.path()) << "earlier run\n";
  testing::VirtualClock clock(10);
  switch_on(/*relative_times=*/false, c.close_each_line);
  trace("tcp_create");
  clock.advance(5);
  trace("tcp_destroy");
  EXPECT_EQ(file_.read(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TraceFileModeTest,
    ::testing::Values(FileModeCase{"KeptOpen", false, "   10: tcp_create\n   15: tcp_destroy\n"},
                      FileModeCase{"CloseEachLine", true,
                                   "earlier run\n   10: tcp_create\n   15: tcp_destroy\n"}),
    [](const ::testing::TestParamInfo<FileModeCase>& info) { return info.param.name; });

// Closed after every line, the file can be removed between lines and the next
// line starts it again.
TEST_F(TraceTest, CloseEachLineReopensForEveryLine) {
  testing::VirtualClock clock(10);
  switch_on(/*relative_times=*/false, /*close_each_line=*/true);
  trace("tcp_create");
  // After the removal, the next line creates the file again, so it holds only tcp_wait.
  std::filesystem::remove(file_.path());
  trace("tcp_wait");
  EXPECT_EQ(file_.read(), "   10: tcp_wait\n");
}

}  // namespace
}  // namespace vq
