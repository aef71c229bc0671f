#include "core/reason_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ferrow {
namespace {

// The texts as the user is to read them, written out independently of the
// table in the code.
const std::vector<std::pair<std::int32_t, std::string>> kExpected = {
    {0, "success"},
    {1, "citizenship expired"},
    {3, "no such citizen"},
    {4, "message length bad"},
    {13, "invalid password"},
    {14, "unable to mail back number"},
    {17, "server out of memory"},
    {27, "world not running"},
    {31, "not logged in"},
    {32, "unauthorized"},
    {39, "identity already in use"},
    {40, "unable to report location"},
    {41, "invalid email"},
    {42, "no such acting citizen"},
    {43, "acting password invalid"},
    {58, "must upgrade"},
    {59, "bot limit exceeded"},
    {100, "email contains invalid char"},
    {101, "email ends with blank"},
    {102, "email missing dot"},
    {103, "email missing at"},
    {104, "email starts with blank"},
    {105, "email too long"},
    {106, "email too short"},
    {107, "name already used"},
    {108, "name contains invalid char"},
    {109, "name contains invalid blank"},
    {110, "name doesnt exist"},
    {111, "name ends with blank"},
    {112, "name too long"},
    {113, "name too short"},
    {114, "name unused"},
    {115, "password too long"},
    {116, "password too short"},
    {117, "password is wrong"},
    {126, "number already used"},
    {127, "number out of range"},
    {128, "privilege password is too short"},
    {200, "no error (sdk bug, should be 0)"},
    {203, "not change owner"},
    {204, "cant find old element"},
    {211, "cant change owner"},
    {216, "cant build here"},
    {300, "encroaches"},
    {301, "no such object"},
    {302, "not delete owner"},
    {303, "too many bytes"},
    {306, "unregistered object"},
    {308, "element already exists"},
    {310, "no build rights"},
    {311, "out of bounds"},
    {313, "restricted object"},
    {314, "restricted area"},
    {400, "out of memory"},
    {401, "not yet"},
    {402, "timeout"},
    {403, "null pointer"},
    {404, "unable to contact universe"},
    {405, "unable to contact world"},
    {406, "invalid world name"},
    {415, "send failed"},
    {416, "receive failed"},
    {421, "stream empty"},
    {422, "stream message too long"},
    {423, "world name too long"},
    {426, "message too long"},
    {429, "unable to connect"},
    {439, "no connection"},
    {442, "unable to initialize network"},
    {443, "incorrect message length"},
    {444, "not initialized"},
    {445, "no instance"},
    {446, "out buffer full"},
    {447, "invalid callback"},
    {448, "invalid attribute"},
    {449, "type mismatch"},
    {450, "string too long"},
    {451, "read only"},
    {453, "invalid instance"},
    {454, "version mismatch"},
    {461, "in buffer full"},
    {463, "protocol error"},
    {464, "query in progress"},
    {466, "ejected"},
    {467, "not welcome"},
    {471, "connection lost"},
};

TEST(ReasonText, TableHoldsExactlyTheCodesWithATextInOrder) {
  const auto table = ReasonTable();
  ASSERT_EQ(table.size(), kExpected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].code, kExpected[i].first) << "row " << i;
    EXPECT_EQ(std::string(table[i].text), kExpected[i].second) << "code " << kExpected[i].first;
  }
}

TEST(ReasonText, EveryCodeWithATextGivesThatText) {
  for (const auto& [code, text] : kExpected) {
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
