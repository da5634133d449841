#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <zivozazor/util.h>

namespace {

const char kDegree = '\xB0';  // the Latin-1 degree sign; its UTF-8 form is folded to it before parsing
const char kDegreeUtf8[] = "\xC2\xB0";

void PosToString(char *out, bool isLat, double pos) {
  if (!(pos >= -180.0 && pos <= 180.0)) {
    std::snprintf(out, 20, "<invalid>");
    return;
  }
  char letter = isLat ? (pos < 0 ? 'S' : 'N') : (pos < 0 ? 'W' : 'E');
  // Rounding once to the thousandth of a second that is shown, and deriving degrees and minutes from that,
  // carries correctly: 0.99999999 shows as 1 degree, never as 0 degrees 59 minutes 60 seconds.
  long long total = std::llround(std::fabs(pos) * 3600000.0);
  int degrees = static_cast<int>(total / 3600000);
  int minutes = static_cast<int>(total / 60000 % 60);
  int millis = static_cast<int>(total % 60000);
  // At most "E 180° 00' 59.999"": 19 bytes and the terminator.
  std::snprintf(out, 20, "%c %02d%s %02d' %d.%03d\"", letter, degrees, kDegreeUtf8, minutes, millis / 1000,
                millis % 1000);
}

// Reads an unsigned decimal number at p the way strtod would, independent of the locale; no number at p
// reads as 0 and leaves p where it was.
const char *ReadNumber(const char *p, double *value) {
  *value = 0;
  auto result = std::from_chars(p, p + std::strlen(p), *value);
  return result.ec == std::errc() ? result.ptr : p;
}

// The whole text as one decimal number with optional sign and exponent; non-finite values are refused.
bool PlainDecimal(const char *text, double *value) {
  if (*text == 0) {
    *value = 0;
    return true;
  }
  if (std::strspn(text, "0123456789.eE+-") != std::strlen(text)) return false;
  bool negative = (*text == '-');
  const char *digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (*digits == '-' || *digits == '+') return false;
  const char *end = ReadNumber(digits, value);
  if (end == digits || *end != 0 || !std::isfinite(*value)) return false;
  if (negative) *value = -*value;
  return true;
}

// Folds the UTF-8 degree sign to the single byte, so that one grammar serves both encodings.
std::string Normalize(const char *text) {
  std::string s(text != nullptr ? text : "");
  StrStrip(&s[0]);
  s.resize(std::strlen(s.c_str()));
  for (size_t at = s.find(kDegreeUtf8); at != std::string::npos; at = s.find(kDegreeUtf8, at))
    s.replace(at, 2, 1, kDegree);
  return s;
}

const char *SkipSpaces(const char *p) {
  while (*p == ' ') ++p;
  return p;
}

int HemisphereSign(char c) {
  if (c == 'N' || c == 'E') return 1;
  if (c == 'S' || c == 'W') return -1;
  return 0;
}

// Degree-minute-second text after the character check: [letter] degrees [(space|°) minutes [' seconds
// [" [letter]]]]. A form without any hemisphere letter is refused: its sign would be a guess.
bool ParseDms(const char *p, double *result) {
  int sign = HemisphereSign(*p);
  if (sign != 0) ++p;
  bool prefixLetter = (sign != 0);
  double degrees, minutes = 0, seconds = 0;
  p = ReadNumber(SkipSpaces(p), &degrees);
  if (*p != 0) {
    if (*p != ' ' && *p != kDegree) return false;
    p = ReadNumber(SkipSpaces(p + 1), &minutes);
    if (*p != 0) {
      if (*p != '\'') return false;
      p = ReadNumber(SkipSpaces(p + 1), &seconds);
      if (*p != 0) {
        if (*p != '"') return false;
        p = SkipSpaces(p + 1);
        int suffix = HemisphereSign(*p);
        if (suffix != 0) {
          sign = suffix;
        } else if (!prefixLetter) {
          return false;
        }
      }
    }
  }
  if (sign == 0) return false;
  *result = (seconds * 0.0002777777777777778 + minutes * 0.016666666666666666 + degrees) * sign;
  return true;
}

double Parse(const char *text, bool isLat, bool *ok) {
  *ok = false;
  std::string s = Normalize(text);
  double value = 0;
  if (PlainDecimal(s.c_str(), &value)) {
    *ok = true;
    return value;
  }
  std::string allowed = std::string("0123456789.") + kDegree + "'\" " + (isLat ? "NS" : "EW");
  if (s.find_first_not_of(allowed) != std::string::npos) return 0;
  // Each part is finite, yet degrees and minutes near the largest double add up to infinity.
  *ok = ParseDms(s.c_str(), &value) && std::isfinite(value);
  return *ok ? value : 0;
}

}  // namespace

GeoLocation::GeoLocation() : GeoLocation(0, 0.0, 0.0) {}

GeoLocation::GeoLocation(int type, double lat, double lon) : type(type), latitude(lat), longitude(lon), valid(true) {
  formatTexts();
}

GeoLocation::GeoLocation(int type, const char *lat, const char *lon)
    : type(type), latitude(0), longitude(0), valid(false) {
  bool ok;
  double value = Parse(lat, true, &ok);
  if (ok) {
    latitude = value;
    value = Parse(lon, false, &ok);
    if (ok) longitude = value;
    valid = ok;
  }
  formatTexts();
}

void GeoLocation::formatTexts() {
  PosToString(latitudeText, true, latitude);
  PosToString(longitudeText, false, longitude);
}
