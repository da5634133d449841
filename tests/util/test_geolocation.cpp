/*
 * Checks how GeoLocation turns numbers into hemisphere-lettered degree, minute and second text,
 * and how it parses decimal and degree-minute-second text back into numbers. It also checks copies
 * and a round trip through a DAZOMessage. Text built from numbers and text built by parsing are
 * compared with each other, so the parser and the formatter are tested against one another. A
 * location built from numbers reports valid even when its text is "<invalid>". Only parsing can
 * make a location invalid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

namespace {

#define DEG "\xC2\xB0"  // the degree sign as UTF-8

// Decimal degrees from parts, e.g. Dms(51, 30, 26.4) = 51 + 0.5 + 0.0073333… = 51.5073333….
double Dms(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

// The sign picks N or S (E or W), and a negative zero counts as positive. Degrees use at least two
// digits, minutes two, and seconds three decimals, so 12.5 gives 12°, 0.5×60 = 30' and 0.000".
// Latitude and longitude share the 180 bound: 100 formats normally, while anything beyond 180 or
// NaN gives "<invalid>". 0.99999999 comes to 59.999964 seconds, which rounds to 60.000 and is
// carried into the next degree.
TEST(GeoLocation, FormatsDegreesMinutesSeconds) {
  struct Case {
    double value;
    const char *lat;
    const char *lon;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case kCases[] = {
      {12.5, "N 12" DEG " 30' 0.000\"", "E 12" DEG " 30' 0.000\""},
      {-0.25, "S 00" DEG " 15' 0.000\"", "W 00" DEG " 15' 0.000\""},
      {5.25 / 3600, "N 00" DEG " 00' 5.250\"", "E 00" DEG " 00' 5.250\""},
      {-Dms(51, 30, 26.4), "S 51" DEG " 30' 26.400\"", "W 51" DEG " 30' 26.400\""},
      {-0.0, "N 00" DEG " 00' 0.000\"", "E 00" DEG " 00' 0.000\""},
      {100, "N 100" DEG " 00' 0.000\"", "E 100" DEG " 00' 0.000\""},
      {-180, "S 180" DEG " 00' 0.000\"", "W 180" DEG " 00' 0.000\""},
      // Just below a whole degree: the seconds carry into minutes and degrees instead of showing 60.
      {0.99999999, "N 01" DEG " 00' 0.000\"", "E 01" DEG " 00' 0.000\""},
      {Dms(179, 59, 59.9999), "N 180" DEG " 00' 0.000\"", "E 180" DEG " 00' 0.000\""},
      {Dms(179, 59, 59.999), "N 179" DEG " 59' 59.999\"", "E 179" DEG " 59' 59.999\""},
      {200, "<invalid>", "<invalid>"},
      {-180.0001, "<invalid>", "<invalid>"},
      {nan, "<invalid>", "<invalid>"},
  };
  for (const Case &c : kCases) {
    GeoLocation loc(7, c.value, c.value);
    EXPECT_STREQ(c.lat, loc.getLatitudeAsString()) << c.value;
    EXPECT_STREQ(c.lon, loc.getLongitudeAsString()) << c.value;
    // Even the "<invalid>" rows stay valid, because only text parsing sets the invalid state.
    EXPECT_TRUE(loc.isValid());
    EXPECT_EQ(7, loc.getType());
  }
  GeoLocation origin;
  EXPECT_STREQ("N 00" DEG " 00' 0.000\"", origin.getLatitudeAsString());
  EXPECT_TRUE(origin.isValid());
}

// Decimal text may carry surrounding blanks, a sign and an exponent, and empty text reads as 0.
// Text with minutes or seconds needs a hemisphere letter of the right axis, given before or after
// the numbers, and when both are given the trailing one wins. nan, inf, hexadecimal and
// overflowing values are refused. A failed latitude leaves both values at 0, while a failed
// longitude keeps the parsed latitude. A null latitude reads as 0.
TEST(GeoLocation, ParsesText) {
  struct Case {
    const char *lat;
    const char *lon;
    bool valid;
    double latitude;
    double longitude;
  };
  // Degrees and minutes each finite, their sum not: refused as the decimal form refuses "1e999".
  const std::string huge = "1" + std::string(308, '7');  // 1.78e308, just under the largest double
  // huge + huge/60 ≈ 1.81e308 exceeds the largest double, so the sum overflows although each part
  // alone parses.
  const std::string overflowLat = "N " + huge + " " + huge;
  const std::string overflowLon = "E " + huge + DEG " " + huge + "' 0\"";
  const Case kCases[] = {
      {"51.5", "-0.1275", true, 51.5, -0.1275},
      {" \t+5e1\t ", "1E-1", true, 50, 0.1},
      {"", "", true, 0, 0},
      {"N 51" DEG " 30' 26.4\"", "E 0" DEG " 15' 0\"", true, Dms(51, 30, 26.4), 0.25},
      {"N 51\xB0 30' 26.4\"", "0\xB0 15' 0\" W", true, Dms(51, 30, 26.4), -0.25},  // Latin-1 degree sign
      {"51" DEG " 30' 26.4\" S", "W0" DEG "15'", true, -Dms(51, 30, 26.4), -0.25},
      {"N 10" DEG " 0' 0\" S", "E 1 30", true, -10, 1.5},  // a suffix letter overrides the prefix
      {"S 33 52", "0", true, -Dms(33, 52, 0), 0},
      {"S51" DEG "30'", "0", true, -51.5, 0},
      {"N 51", "W 0.5", true, 51, -0.5},
      {"51" DEG " 30' 26.4\"", "0", false, 0, 0},  // seconds without a hemisphere letter
      {"51 30", "0", false, 0, 0},                 // so also the shorter forms
      {"51" DEG, "0", false, 0, 0},
      {"W 51.5", "0", false, 0, 0},  // longitude letter in a latitude
      {"S 33 52 31.2", "0", false, 0, 0},
      {"N 51\t30", "0", false, 0, 0},   // only spaces separate the parts
      {"N 51\xC2 30", "0", false, 0, 0},  // half of a UTF-8 degree sign
      {"-N 51", "0", false, 0, 0},
      {"nan", "0", false, 0, 0},
      {"inf", "0", false, 0, 0},
      {"1e999", "0", false, 0, 0},
      {"0x10", "0", false, 0, 0},
      {"abc", "12", false, 0, 0},  // the longitude is not parsed after a failed latitude
      {"12", "N 1", false, 12, 0},
      {nullptr, "5", true, 0, 5},
      {overflowLat.c_str(), "0", false, 0, 0},
      {"0", overflowLon.c_str(), false, 0, 0},
  };
  for (const Case &c : kCases) {
    GeoLocation loc(1, c.lat, c.lon);
    std::string row = std::string(c.lat ? c.lat : "(null)") + " / " + c.lon;
    EXPECT_EQ(c.valid, loc.isValid()) << row;
    EXPECT_NEAR(c.latitude, loc.getLatitude(), 1e-12) << row;
    EXPECT_NEAR(c.longitude, loc.getLongitude(), 1e-12) << row;
    // Rebuilding from the parsed numbers must give the same strings, so the stored text follows
    // the numbers rather than echoing the input text.
    GeoLocation fromNumbers(1, loc.getLatitude(), loc.getLongitude());
    EXPECT_STREQ(fromNumbers.getLatitudeAsString(), loc.getLatitudeAsString()) << row;
    EXPECT_STREQ(fromNumbers.getLongitudeAsString(), loc.getLongitudeAsString()) << row;
  }
}

TEST(GeoLocation, OwnTextParsesBack) {
  for (double v : {0.0, 12.5, -33.86882, 151.20929, -179.999999}) {
    GeoLocation loc(0, v, v);
    GeoLocation back(0, loc.getLatitudeAsString(), loc.getLongitudeAsString());
    EXPECT_TRUE(back.isValid()) << loc.getLatitudeAsString();
    // Half a thousandth of a second is the rounding limit of the three-decimal seconds, so a value
    // must survive formatting and reparsing within it.
    EXPECT_NEAR(v, back.getLatitude(), 0.0005 / 3600) << loc.getLatitudeAsString();
    EXPECT_NEAR(v, back.getLongitude(), 0.0005 / 3600) << loc.getLongitudeAsString();
  }
}

// Both copy construction and assignment keep the type, the numbers, the text and the validity, and
// a copy of an unparseable location stays invalid.
TEST(GeoLocation, CopiesKeepEverything) {
  GeoLocation src(3, "S 33 52", "E 151 12.5");
  GeoLocation copy(src);
  GeoLocation assigned;
  assigned = src;
  GeoLocation bad(0, "abc", "0");
  GeoLocation badCopy(bad);
  for (const GeoLocation *g : {&copy, &assigned}) {
    EXPECT_EQ(3, g->getType());
    EXPECT_EQ(src.getLatitude(), g->getLatitude());
    EXPECT_EQ(src.getLongitude(), g->getLongitude());
    EXPECT_STREQ(src.getLatitudeAsString(), g->getLatitudeAsString());
    EXPECT_STREQ(src.getLongitudeAsString(), g->getLongitudeAsString());
    EXPECT_TRUE(g->isValid());
  }
  EXPECT_FALSE(badCopy.isValid());
}

TEST(GeoLocation, MessageWireRoundTripIsExact) {
  const GeoLocation kCases[] = {GeoLocation(70000, -33.868820000000001, 151.20929),
                                GeoLocation(-1, 1e-300, -179.99999999999997),
                                GeoLocation(2, 1e300, std::numeric_limits<double>::quiet_NaN())};
  for (const GeoLocation &src : kCases) {
    DAZOMessage msg;
    src.fillMessage(msg);
    DAZO_MESSAGE *raw = msg.CreateMessage();
    DAZOMessage parsed(raw, 2);
    std::free(raw);
    GeoLocation back(parsed);
    // Only the low 16 bits of the type survive the message, so 70000 returns as 4464 and -1
    // returns as 65535.
    EXPECT_EQ(src.getType() & 0xFFFF, back.getType());
    EXPECT_TRUE(back.isValid());
    // Bit for bit, NaN included.
    double a[2] = {src.getLatitude(), src.getLongitude()}, b[2] = {back.getLatitude(), back.getLongitude()};
    // Comparing the raw bytes rather than the values lets NaN, which never compares equal to
    // itself, be checked as well.
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
    EXPECT_STREQ(src.getLatitudeAsString(), back.getLatitudeAsString());
    EXPECT_STREQ(src.getLongitudeAsString(), back.getLongitudeAsString());
  }
  // A message without location fields gives type 0 at 0, 0.
  DAZOMessage empty;
  GeoLocation none(empty);
  EXPECT_EQ(0, none.getType());
  EXPECT_EQ(0.0, none.getLatitude());
  EXPECT_EQ(0.0, none.getLongitude());
}

}  // namespace
