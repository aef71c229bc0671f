#include "core/reason_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ferrow {
namespace {

// A sample of the texts as the user is to read them, written out from the
// reason table rather than taken from the code: the examples, the odd
// spellings, and the first and last code of each origin. The table itself is
// the one copy of every text.
const std::vector<std::pair<std::int32_t, std::string>> kSample = {
    {0, "success"},
    {1, "citizenship expired"},
    {43, "acting password invalid"},
    {110, "name doesnt exist"},
    {128, "privilege password is too short"},
    {200, "no error (sdk bug, should be 0)"},
    {204, "cant find old element"},
    {211, "cant change owner"},
    {216, "cant build here"},
    {314, "restricted area"},
    {400, "out of memory"},
    {447, "invalid callback"},
    {467, "not welcome"},
    {471, "connection lost"},
};

TEST(ReasonText, TableIsOrderedByCodeWithOneTextEach) {
  const auto table = ReasonTable();
  // 90 codes in the reason table, less the four without a text.
  EXPECT_EQ(table.size(), 86u);
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].code, table[i].code) << "row " << i;
  }
}

TEST(ReasonText, CodesWithATextGiveThatText) {
  for (const auto& [code, text] : kSample) {
    EXPECT_EQ(std::string(ReasonText(code)), text) << "code " << code;
  }
}

TEST(ReasonText, CodesWithoutATextGiveTheirNumber) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {428, "428"},
      {430, "430"},
      {465, "465"},
      {473, "473"},
      {210, "210"},
      {2, "2"},
      {472, "472"},
      {10061, "10061"},
      {-1, "-1"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(std::string(ReasonText(code)), text) << "code " << code;
  }
}

TEST(ReasonText, EachCallReplacesTheTextOfTheLast) {
  const char* first = ReasonText(200);
  EXPECT_STREQ(first, "no error (sdk bug, should be 0)");
  const char* second = ReasonText(43);
  EXPECT_STREQ(second, "acting password invalid");
  // One holder for every call: the earlier pointer now shows the later text.
  EXPECT_STREQ(first, "acting password invalid");
  ReasonText(-2147483647 - 1);
  EXPECT_STREQ(ReasonText(0), "success");
}

}  // namespace
}  // namespace ferrow
