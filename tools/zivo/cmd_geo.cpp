// zivo geo LAT LON: a location in decimal degrees and in degree-minute-second form.
#include <cstdio>
#include <cstring>

#include <zivozazor/util.h>

#include "commands.h"

namespace {

bool OutOfRange(const char *text) { return std::strcmp(text, "<invalid>") == 0; }

}  // namespace

int CmdGeo(int argc, char **argv) {
  if (argc != 3) return UsageError("geo takes a latitude and a longitude");
  GeoLocation loc(0, argv[1], argv[2]);
  if (!loc.isValid()) {
    // The longitude is read only once the latitude has been; tell the user which text is at fault.
    bool latitudeBad = !GeoLocation(0, argv[1], "0").isValid();
    return Failure("geo: cannot read '%s' as a %s (decimal degrees such as -0.1275, or a hemisphere letter "
                   "with degrees, minutes and seconds such as N 51\xC2\xB0 30' 26.4\")",
                   latitudeBad ? argv[1] : argv[2], latitudeBad ? "latitude" : "longitude");
  }
  if (OutOfRange(loc.getLatitudeAsString()) || OutOfRange(loc.getLongitudeAsString()))
    return Failure("geo: %g, %g is outside -180 .. 180", loc.getLatitude(), loc.getLongitude());
  std::printf("latitude   %.7f  %s\n", loc.getLatitude(), loc.getLatitudeAsString());
  std::printf("longitude  %.7f  %s\n", loc.getLongitude(), loc.getLongitudeAsString());
  return std::fflush(stdout) == 0 ? 0 : Failure("geo: cannot write the output");
}
