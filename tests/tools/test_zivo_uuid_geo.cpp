// zivo uuid and zivo geo run as real processes: their output, checked against the library and libuuid,
// and their exit statuses for bad arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zivozazor/util.h>

#include "tools/zivo_runner.h"

namespace {

using zivotest::ZivoOutcome;

ZivoOutcome Zivo(const std::vector<std::string> &args) { return zivotest::RunZivo(args); }

// Splits on newlines; a final newline adds no empty line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ZivoUuid, PrintsDistinctVersion4Uuids) {
  ZivoOutcome one = Zivo({"uuid"});
  ASSERT_EQ(0, one.status) << one.err;
  ASSERT_EQ(1u, Lines(one.out).size());
  ZivoOutcome many = Zivo({"uuid", "50"});
  ASSERT_EQ(0, many.status) << many.err;
  std::vector<std::string> lines = Lines(many.out);
  ASSERT_EQ(50u, lines.size());
  std::set<std::string> seen;
  for (const std::string &line : lines) {
    uuid_t u;
    char back[37];
    // The round trip through uuid_to_string must give back the same text, so only the canonical
    // lowercase form passes.
    ASSERT_EQ(0, uuid_parse(line.c_str(), u)) << line;
    EXPECT_EQ(line, uuid_to_string(u, back));  // lowercase, 8-4-4-4-12
    // The top four bits of byte 6 hold the version, and the top two bits of byte 8 must be binary
    // 10.
    EXPECT_EQ(4, u[6] >> 4) << line;            // random version
    EXPECT_EQ(2, u[8] >> 6) << line;            // RFC 4122 variant
    seen.insert(line);
  }
  // The set keeps only distinct strings, so a size of 50 means no UUID repeated.
  EXPECT_EQ(50u, seen.size());
  ZivoOutcome none = Zivo({"uuid", "0"});
  EXPECT_EQ(0, none.status);
  EXPECT_EQ("", none.out);
}

TEST(ZivoUuid, BadCountIsAUsageError) {
  // A count that is not a plain decimal in range, such as "+3", "3x", empty, overflowing or
  // 1000001, or an extra argument, gives usage status 2 and nothing on standard output.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"uuid", "x"}, {"uuid", "-1"}, {"uuid", "3x"}, {"uuid", ""}, {"uuid", "+3"},
           {"uuid", "99999999999999999999"}, {"uuid", "1000001"}, {"uuid", "1", "2"}}) {
    ZivoOutcome run = Zivo(args);
    EXPECT_EQ(2, run.status) << args.back();
    EXPECT_EQ("", run.out) << args.back();
    EXPECT_NE(std::string::npos, run.err.find("zivo: uuid")) << run.err;
  }
}

TEST(ZivoGeo, PrintsBothForms) {
  struct Case {
    const char *lat, *lon;
  };
  const Case kCases[] = {{"51.5", "-0.1275"}, {"N 51\xC2\xB0 30' 26.4\"", "W 0 7"}, {"S 33 52", "151.2093"}};
  for (const Case &c : kCases) {
    ZivoOutcome run = Zivo({"geo", c.lat, c.lon});
    ASSERT_EQ(0, run.status) << run.err;
    // The expected text comes from the library's own GeoLocation parse of the same input, so the
    // tool must agree with it to 7 decimals.
    GeoLocation loc(0, c.lat, c.lon);
    char expected[200];
    std::snprintf(expected, sizeof(expected), "latitude   %.7f  %s\nlongitude  %.7f  %s\n", loc.getLatitude(),
                  loc.getLatitudeAsString(), loc.getLongitude(), loc.getLongitudeAsString());
    EXPECT_EQ(expected, run.out);
  }
  // The edges themselves are places.
  for (const char *edge : {"90", "-90", "S 89 59' 59.999\""}) EXPECT_EQ(0, Zivo({"geo", edge, "180"}).status) << edge;
  ZivoOutcome london = Zivo({"geo", "51.5", "-0.1275"});
  // Fixed text that does not depend on the library: 0.5 degrees is 30 minutes, and 0.1275 degrees
  // × 60 = 7.65 minutes, which is 7 minutes and 39.000 seconds.
  EXPECT_EQ("latitude   51.5000000  N 51\xC2\xB0 30' 0.000\"\nlongitude  -0.1275000  W 00\xC2\xB0 07' 39.000\"\n",
            london.out);
}

TEST(ZivoGeo, ErrorsNameTheFaultyText) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *inError;
  };
  // Values just outside a range, such as -90.0001, and minutes or seconds of 60 or more are
  // refused. The message must quote the text it refused.
  const Case kCases[] = {
      {{"geo", "abc", "1"}, 2, "'abc' as a latitude"},
      {{"geo", "1", "N 5"}, 2, "'N 5' as a longitude"},
      {{"geo", "51 30' 26\"", "0"}, 2, "as a latitude"},
      {{"geo", "0", "200"}, 2, "longitude '200': a longitude lies within -180 .. 180"},
      {{"geo", "91", "0"}, 2, "latitude '91': a latitude lies within -90 .. 90"},
      {{"geo", "-90.0001", "0"}, 2, "a latitude lies within -90 .. 90"},
      {{"geo", "N 10 70", "0"}, 2, "latitude 'N 10 70': minutes and seconds lie below 60"},
      {{"geo", "0", "E 10 59' 60\""}, 2, "longitude 'E 10 59' 60\"': minutes and seconds lie below 60"},
      {{"geo", "1"}, 2, "latitude and a longitude"},
      {{"geo", "1", "2", "3"}, 2, "latitude and a longitude"},
  };
  for (const Case &c : kCases) {
    ZivoOutcome run = Zivo(c.args);
    EXPECT_EQ(c.status, run.status) << c.args[1];
    EXPECT_EQ("", run.out) << c.args[1];
    EXPECT_NE(std::string::npos, run.err.find(c.inError)) << run.err;
  }
}

}  // namespace
