// zivo geo LAT LON: a location in decimal degrees and in degree-minute-second form.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zivozazor/util.h>

#include "commands.h"

namespace {

// The numbers of a coordinate's text in order: degrees, then minutes and seconds where the text has them.
std::vector<double> NumbersIn(const char *text) {
  std::vector<double> numbers;
  for (const char *p = text; *p != 0;) {
    if ((*p >= '0' && *p <= '9') || *p == '.') {
      char *end;
      numbers.push_back(std::strtod(p, &end));
      p = end > p ? end : p + 1;
    } else {
      ++p;
    }
  }
  return numbers;
}

// The library reads both coordinates alike, up to 180 degrees, and takes minutes and seconds of any
// size; a user who typed 91 degrees north or 70 minutes made a mistake, and is told so.
const char *RangeFault(const char *text, double value, double limit) {
  if (!(std::fabs(value) <= limit))
    return limit == 90 ? "a latitude lies within -90 .. 90" : "a longitude lies within -180 .. 180";
  std::vector<double> numbers = NumbersIn(text);
  for (size_t i = 1; i < numbers.size() && i < 3; i++) {
    if (numbers[i] >= 60) return "minutes and seconds lie below 60";
  }
  return nullptr;
}

}  // namespace

int CmdGeo(int argc, char **argv) {
  if (argc != 3) return UsageError("geo takes a latitude and a longitude");
  GeoLocation loc(0, argv[1], argv[2]);
  if (!loc.isValid()) {
    // The longitude is read only once the latitude has been; tell the user which text is at fault.
    bool latitudeBad = !GeoLocation(0, argv[1], "0").isValid();
    return UsageError("geo: cannot read '%s' as a %s (decimal degrees such as -0.1275, or a hemisphere letter "
                      "with degrees, minutes and seconds such as N 51\xC2\xB0 30' 26.4\")",
                      latitudeBad ? argv[1] : argv[2], latitudeBad ? "latitude" : "longitude");
  }
  if (const char *fault = RangeFault(argv[1], loc.getLatitude(), 90))
    return UsageError("geo: latitude '%s': %s", argv[1], fault);
  if (const char *fault = RangeFault(argv[2], loc.getLongitude(), 180))
    return UsageError("geo: longitude '%s': %s", argv[2], fault);
  std::printf("latitude   %.7f  %s\n", loc.getLatitude(), loc.getLatitudeAsString());
  std::printf("longitude  %.7f  %s\n", loc.getLongitude(), loc.getLongitudeAsString());
  return std::fflush(stdout) == 0 ? 0 : Failure("geo: cannot write the output");
}
