// Coordinates typed by users or read from files: latitude text, a line break, longitude text. A location
// that parsed holds finite numbers, survives a message unchanged, and its degree-minute-second texts read
// back to within the thousandth of a second they show.
#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

#include <cmath>
#include <cstring>

#include "fuzz_support.h"

namespace {

// Half the thousandth of a second the texts show, and room for rounding.
constexpr double kShownPrecision = 0.0005 / 3600 + 1e-9;

void ReadsBack(const GeoLocation &g) {
  if (!(std::fabs(g.getLatitude()) <= 180 && std::fabs(g.getLongitude()) <= 180)) return;
  GeoLocation back(g.getType(), g.getLatitudeAsString(), g.getLongitudeAsString());
  FUZZ_CHECK(back.isValid());
  FUZZ_CHECK(std::fabs(back.getLatitude() - g.getLatitude()) <= kShownPrecision);
  FUZZ_CHECK(std::fabs(back.getLongitude() - g.getLongitude()) <= kShownPrecision);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Halves input = fuzz::Split(data, size, '\n');
  GeoLocation g(static_cast<int>(size), input.first.get(), input.second.get());
  FUZZ_CHECK(std::strlen(g.getLatitudeAsString()) < 20 && std::strlen(g.getLongitudeAsString()) < 20);
  if (!g.isValid()) {
    FUZZ_CHECK(g.getLongitude() == 0);
    return 0;
  }
  FUZZ_CHECK(std::isfinite(g.getLatitude()) && std::isfinite(g.getLongitude()));
  ReadsBack(g);

  DAZOMessage msg;
  g.fillMessage(msg);
  GeoLocation received(msg);
  FUZZ_CHECK(received.getType() == static_cast<int>(static_cast<WORD>(g.getType())));
  FUZZ_CHECK(received.getLatitude() == g.getLatitude() && received.getLongitude() == g.getLongitude());
  FUZZ_CHECK(std::strcmp(received.getLatitudeAsString(), g.getLatitudeAsString()) == 0);
  return 0;
}
