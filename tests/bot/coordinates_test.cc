/*
 * Checks ParseCoordinates, which splits text at spaces, reads each token as a number with an
 * optional trailing letter, scales it and writes it to one of four 32-bit outputs: n and s go to
 * z, e and w to x, a to y, and a token ending in a digit to rotation. Every case starts from a
 * Placement whose fields all hold kUntouched, runs the text through Parse, and compares all four
 * fields with an expectation built by With. A write to the wrong output and a missing write both
 * fail. The suites group examples, truncation, skipped tokens, tokens without digits and clamping.
 */
#include "core/coordinates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace ferrow {
namespace {

// Outputs start from this marker so that a test sees which of them the text
// wrote and which it left alone.
constexpr std::int32_t kUntouched = 7777777;

// Mirrors the four outputs; the defaulted == compares every field, so a stray write to any of them
// shows as a mismatch.
struct Placement {
  std::int32_t x = kUntouched;
  std::int32_t y = kUntouched;
  std::int32_t z = kUntouched;
  std::int32_t rotation = kUntouched;
  bool operator==(const Placement&) const = default;
};

// Lets gtest print a failing Placement field by field in its messages.
std::ostream& operator<<(std::ostream& out, const Placement& p) {
  return out << "{x=" << p.x << " y=" << p.y << " z=" << p.z << " rotation=" << p.rotation << "}";
}

// Hands the four fields to ParseCoordinates as its outputs, so any field the text does not name
// comes back still holding kUntouched.
Placement Parse(const std::string& text) {
  Placement placement;
  ParseCoordinates(text, placement.x, placement.y, placement.z, placement.rotation);
  return placement;
}

// Sets one field through a pointer to member and returns the copy; nesting builds expectations
// with several fields, e.g. With(kX, -7000, With(kZ, -3000)) is x=-7000 and z=-3000 with y and
// rotation left at kUntouched.
Placement With(std::int32_t Placement::*member, std::int32_t value, Placement p = {}) {
  p.*member = value;
  return p;
}

// Short names for the member pointers, so each case reads as the field it expects to change.
constexpr auto kX = &Placement::x;
constexpr auto kY = &Placement::y;
constexpr auto kZ = &Placement::z;
constexpr auto kRotation = &Placement::rotation;

struct Case {
  const char* text;
  Placement expected;
};

class ParseCoordinatesTest : public testing::TestWithParam<Case> {};

TEST_P(ParseCoordinatesTest, StoresExactlyTheNamedOutputs) {
  EXPECT_EQ(Parse(GetParam().text), GetParam().expected) << "text: \"" << GetParam().text << "\"";
}

// Coordinates scale by 1000 and rotation by 10, so "12.5N" gives z=12500 and "90" gives
// rotation=900; s and e negate, so "3s" is z=-3000 and "-1.9e" is x=1900. The number ends where a
// plain decimal stops, with e or d as exponent: "1e3n" is 1000 times 1000, "0x10n" reads only the
// 0, and "12n,4w" reads 12 but is placed by its last character w. A later token for the same
// output wins, as in "12n 34n".
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseCoordinatesTest,
    testing::Values(
        // The field's initial text names no rotation.
        Case{"0n 0e 0a", With(kX, 0, With(kY, 0, With(kZ, 0)))},
        Case{"12.5N 3.25W 0.5a 90", {3250, 500, 12500, 900}},
        Case{"3s 7e", With(kX, -7000, With(kZ, -3000))}, Case{"-2s", With(kZ, 2000)},
        Case{".5w", With(kX, 500)}, Case{"-.25a", With(kY, -250)}, Case{"1.9e", With(kX, -1900)},
        Case{"-1.9e", With(kX, 1900)}, Case{"45", With(kRotation, 450)},
        Case{"-90", With(kRotation, -900)}, Case{"33.3", With(kRotation, 333)},
        Case{"12n 34n", With(kZ, 34000)}, Case{"   12n    4w   ", With(kX, 4000, With(kZ, 12000))},
        Case{"12n,4w", With(kX, 12000)}, Case{"1n2", With(kRotation, 10)},
        Case{"1e3n", With(kZ, 1000000)}, Case{"1d2n", With(kZ, 100000)},
        Case{"1D2n", With(kZ, 100000)}, Case{"1E2n", With(kZ, 100000)},
        Case{"2e-1n", With(kZ, 200)}, Case{"2d+1w", With(kX, 20000)}, Case{"3e", With(kX, -3000)},
        Case{"3ew", With(kX, 3000)}, Case{"0x10n", With(kZ, 0)}, Case{"5.N", With(kZ, 5000)},
        // Only the space separates tokens: a tab stays inside one.
        Case{"12n\t4w", With(kX, 12000)}, Case{"\t 12n \r\n", With(kZ, 12000)}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Truncating the exact double product, not rounding it and not using a wider
// significand, decides these.
INSTANTIATE_TEST_SUITE_P(
    Truncation, ParseCoordinatesTest,
    testing::Values(Case{"1.001n", With(kZ, 1000)}, Case{"1.005w", With(kX, 1004)},
                    Case{"0.29a", With(kY, 290)}, Case{"-1.001s", With(kZ, 1000)},
                    Case{"0.0005n", With(kZ, 0)}, Case{"-0.0005n", With(kZ, 0)}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Tokens that are skipped leave every output as the caller set it.
INSTANTIATE_TEST_SUITE_P(
    Skipped, ParseCoordinatesTest,
    testing::Values(Case{"", {}}, Case{"   ", {}}, Case{"5.", {}}, Case{"5x", {}}, Case{"+5n", {}},
                    Case{"n5", {}}, Case{"north", {}}, Case{"abc", {}}, Case{"-", {}},
                    Case{".", {}}, Case{"inf", {}}, Case{"1e999x", {}}, Case{"12n,", {}}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// A numeric token without digits reads as 0.0 and still counts by its last
// character.
INSTANTIATE_TEST_SUITE_P(NoDigits, ParseCoordinatesTest,
                         testing::Values(Case{"-n", With(kZ, 0)}, Case{".a", With(kY, 0)},
                                         Case{"-.w", With(kX, 0)}, Case{"-e", With(kX, 0)}),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Cases are named by index because their texts hold spaces and
                           // punctuation that a gtest test name cannot contain.
                           return "Case" + std::to_string(info.index);
                         });

// The product is truncated toward zero and then bounded: "2147483.6475w" ends at kMax,
// "-2147483.6475w" at -2147483647 and "-2147483.6485w" at kMin, while rotation "300000000" times
// 10 is 3e9 and stops at kMax.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Products beyond the 32-bit range stop at its nearest end.
INSTANTIATE_TEST_SUITE_P(
    Clamping, ParseCoordinatesTest,
    testing::Values(Case{"3000000n", With(kZ, kMax)}, Case{"3000000s", With(kZ, kMin)},
                    Case{"-3000000n", With(kZ, kMin)}, Case{"2147483.6465w", With(kX, 2147483646)},
                    Case{"2147483.6475w", With(kX, kMax)}, Case{"2147483.649w", With(kX, kMax)},
                    Case{"-2147483.6475w", With(kX, -2147483647)},
                    Case{"-2147483.6485w", With(kX, kMin)}, Case{"-2147483.649w", With(kX, kMin)},
                    Case{"1e999a", With(kY, kMax)}, Case{"-1d999a", With(kY, kMin)},
                    Case{"1e-999a", With(kY, 0)},
                    Case{"99999999999999999999999999999999999999n", With(kZ, kMax)},
                    Case{"1e99999999999999999999a", With(kY, kMax)},
                    Case{"300000000", With(kRotation, kMax)},
                    Case{"-300000000", With(kRotation, kMin)}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Outputs preset to zero stay zero: "0e" negates to 0, and the text names no rotation, so rotation
// keeps the caller's 0.
TEST(ParseCoordinates, EveryRunOfTheBuildStartsFromZero) {
  std::int32_t x = 0, y = 0, z = 0, rotation = 0;
  ParseCoordinates("0n 0e 0a", x, y, z, rotation);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 0);
  EXPECT_EQ(rotation, 0);
}

// The view covers only "12n", so the "34w" after it is never read and x keeps kUntouched; the
// parser stops at the view's length, not at a terminator.
TEST(ParseCoordinates, ReadsOnlyTheGivenLengthOfText) {
  Placement placement;
  const std::string text = "12n 34w";
  ParseCoordinates(std::string_view(text).substr(0, 3), placement.x, placement.y, placement.z,
                   placement.rotation);
  EXPECT_EQ(placement, With(kZ, 12000));
}

}  // namespace
}  // namespace ferrow
