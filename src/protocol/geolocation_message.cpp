// A location in a message: the part of GeoLocation that needs the message object, which sits above it.
#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

GeoLocation::GeoLocation(DAZOMessage &msg)
    : type(msg.GetVariableShort(VID_GEO_TYPE)),
      latitude(msg.GetVariableDouble(VID_GEO_LATITUDE)),
      longitude(msg.GetVariableDouble(VID_GEO_LONGITUDE)),
      valid(true) {
  formatTexts();
}

void GeoLocation::fillMessage(DAZOMessage &msg) const {
  msg.SetVariable(VID_GEO_TYPE, static_cast<WORD>(type));
  msg.SetVariable(VID_GEO_LATITUDE, latitude);
  msg.SetVariable(VID_GEO_LONGITUDE, longitude);
}
