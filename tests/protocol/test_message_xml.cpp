/*
 * Tests the XML form of messages: writing with CreateXML, reading through the string constructor,
 * and how the reader handles lenient, malformed and hostile documents. Small helpers turn a
 * message into its XML text or its exact wire bytes, so a round trip is judged by comparing wire
 * forms rather than by getters alone. Expat gives an independent verdict on well-formedness of
 * every written document. WireBuilder assembles version 2 wire messages by hand, so the parsing
 * constructor can receive texts with arbitrary 16-bit units and unknown types that no setter would
 * create. Table tests then pin the exact text the reader's results serialise to.
 */
#include <gtest/gtest.h>

#include <zivozazor/protocol.h>

#include <arpa/inet.h>
#include <expat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/utf.h"

namespace {

// Copies the heap text CreateXML returns and frees it at once, so callers compare plain strings
// and release nothing.
std::string Xml(DAZOMessage &m) {
  char *text = m.CreateXML();
  std::string result(text);
  std::free(text);
  return result;
}

// The length comes from the header's size field, converted from network order, so the vector holds
// exactly the declared message, record padding included.
std::vector<BYTE> Wire(DAZOMessage &m) {
  DAZO_MESSAGE *raw = m.CreateMessage();
  const BYTE *bytes = reinterpret_cast<const BYTE *>(raw);
  std::vector<BYTE> result(bytes, bytes + ntohl(raw->size));
  std::free(raw);
  return result;
}

// Expat is the independent judge of well-formedness: its own verdict, not the reader's leniency.
::testing::AssertionResult WellFormed(const std::string &doc) {
  // The whole document goes to Expat in one call marked final, so an unclosed element counts as an
  // error, not as input still to come.
  XML_Parser parser = XML_ParserCreate(nullptr);
  bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  std::string error = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
  // The line number is read before the parser is freed, since the parser owns that state.
  unsigned long line = XML_GetCurrentLineNumber(parser);
  XML_ParserFree(parser);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error << " at line " << line;
}

// Text of the first value element of a document written by CreateXML.
std::string FirstValue(const std::string &doc) {
  // Only the first value element is taken; 7 is the length of "<value>", so "<value>0</value>"
  // yields "0" and an empty element yields "".
  size_t start = doc.find("<value>");
  size_t end = doc.find("</value>");
  if (start == std::string::npos || end == std::string::npos) return "(no value)";
  return doc.substr(start + 7, end - start - 7);
}

std::string Utf8(const std::u16string &text) {
  // The output is sized by the length function first and then filled in place, so the string has
  // no spare bytes to trim.
  std::string out(zivozazor::detail::Utf16ToUtf8Length(text.data(), text.size()), '\0');
  zivozazor::detail::Utf16ToUtf8(text.data(), text.size(), &out[0], out.size());
  return out;
}

std::string Str(DAZOMessage &m, DWORD id) {
  char *text = m.GetVariableStr(id);
  // A null result becomes the marker "(missing)", so a comparison fails with a readable value
  // instead of building a string from null.
  std::string result = text ? text : "(missing)";
  std::free(text);
  return result;
}

// Wire messages that only the parsing constructor can make: texts with any 16-bit units, unknown types.
class WireBuilder {
 public:
  // Sixteen zeroed header bytes with the code in the first two; flags and id stay zero, while size
  // and count are patched only in Raw.
  explicit WireBuilder(WORD code) : bytes_(16, 0) { Put16(0, code); }
  void String(DWORD id, const std::u16string &units) {
    // The record length is 12 header bytes plus two per unit: three units give 18, which Record
    // rounds up to 24 with zeros.
    size_t at = Record(id, 1, 12 + 2 * units.size());
    // The length field counts bytes, not units, and every unit is written big-endian from offset
    // 12 of the record.
    Put32(at + 8, static_cast<DWORD>(2 * units.size()));
    for (size_t i = 0; i < units.size(); ++i) Put16(at + 12 + 2 * i, units[i]);
  }
  // Type 0 with 12 bytes, rounded to 16; the value sits at offset 8 of the record.
  void Int32(DWORD id, DWORD value) { Put32(Record(id, 0, 12) + 8, value); }
  // Only identifier and type are set; the other six bytes of the 8-byte record stay zero.
  void Unknown(DWORD id, BYTE type) { Record(id, type, 8); }
  // Size and count are rewritten on each call, so records added later are counted; the pointer is
  // into bytes_, which a later resize may move, so it must be used before adding more.
  DAZO_MESSAGE *Raw() {
    Put32(4, static_cast<DWORD>(bytes_.size()));
    Put32(12, count_);
    return reinterpret_cast<DAZO_MESSAGE *>(bytes_.data());
  }

 private:
  // Lengths are rounded up to a multiple of 8 by (length + 7) & ~7, e.g. 12 becomes 16, and the
  // padding is zero-filled by resize; the returned offset is where the record starts.
  size_t Record(DWORD id, BYTE type, size_t length) {
    size_t at = bytes_.size();
    bytes_.resize(at + ((length + 7) & ~size_t{7}), 0);
    Put32(at, id);
    bytes_[at + 4] = type;
    ++count_;
    return at;
  }
  void Put16(size_t at, WORD v) {
    bytes_[at] = static_cast<BYTE>(v >> 8);
    bytes_[at + 1] = static_cast<BYTE>(v);
  }
  // Two big-endian halves, high first, give network byte order for 32-bit fields.
  void Put32(size_t at, DWORD v) {
    Put16(at, static_cast<WORD>(v >> 16));
    Put16(at + 2, static_cast<WORD>(v));
  }
  std::vector<BYTE> bytes_;
  DWORD count_ = 0;
};

// The writer's exact layout: CRLF line ends and three spaces per indentation level.
TEST(MessageXml, DocumentExampleByteForByte) {
  DAZOMessage m(2);
  m.SetCode(29);
  m.SetId(7);
  m.SetVariable(28, static_cast<DWORD>(0));
  EXPECT_EQ(Xml(m),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<vade version=\"2\">\r\n"
            "   <message code=\"29\" id=\"7\">\r\n"
            "      <variable id=\"28\" type=\"int32\">\r\n"
            "         <value>0</value>\r\n"
            "      </variable>\r\n"
            "   </message>\r\n"
            "</vade>\r\n");
}

// The code is written unsigned, the id as a signed 32-bit number, so 0x80000000 appears as
// -2147483648 and must read back unchanged.
TEST(MessageXml, HeaderNumbersAndEmptyMessage) {
  DAZOMessage m(1);
  m.SetCode(0xFFFF);
  m.SetId(0x80000000);
  std::string doc = Xml(m);
  EXPECT_NE(doc.find("<vade version=\"1\">"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<message code=\"65535\" id=\"-2147483648\">"), std::string::npos) << doc;
  EXPECT_TRUE(WellFormed(doc));
  DAZOMessage back(doc.c_str());
  EXPECT_EQ(back.GetCode(), 0xFFFF);
  EXPECT_EQ(back.GetId(), 0x80000000u);
  EXPECT_EQ(Wire(back), Wire(m));  // the version too: version 1 pads differently
}

// Each row sets one variable, checks its value text and what reading the document back stores.
TEST(MessageXml, ValueTextsAndReadBack) {
  // Setter and checker are captureless lambdas converted to function pointers, which lets the
  // table be a static array.
  struct Case {
    const char *name;
    void (*set)(DAZOMessage &);
    const char *type;
    const char *text;
    bool (*check)(DAZOMessage &);
  };
  // Integers of 32 and 64 bits are written signed and int16 unsigned; empty binary and empty text
  // are written but not stored on reading back, so their checks expect the variable to be absent.
  static const Case kCases[] = {
      {"int32 all ones", [](DAZOMessage &m) { m.SetVariable(5, static_cast<DWORD>(0xFFFFFFFF)); }, "int32", "-1",
       [](DAZOMessage &m) { return m.GetVariableLong(5) == 0xFFFFFFFFu; }},
      {"int64 top bit", [](DAZOMessage &m) { m.SetVariable(5, static_cast<QWORD>(0x8000000000000000ull)); },
       "int64", "-9223372036854775808",
       [](DAZOMessage &m) { return m.GetVariableInt64(5) == 0x8000000000000000ull; }},
      {"int16 unsigned", [](DAZOMessage &m) { m.SetVariable(5, static_cast<WORD>(0xFFFF)); }, "int16", "65535",
       [](DAZOMessage &m) { return m.GetVariableShort(5) == 0xFFFF; }},
      {"float shortest", [](DAZOMessage &m) { m.SetVariable(5, 0.1); }, "float", "0.1",
       [](DAZOMessage &m) { return m.GetVariableDouble(5) == 0.1; }},
      {"float needs 17 digits", [](DAZOMessage &m) { m.SetVariable(5, 0.1 + 0.2); }, "float",
       "0.30000000000000004", [](DAZOMessage &m) { return m.GetVariableDouble(5) == 0.1 + 0.2; }},
      {"float infinity", [](DAZOMessage &m) { m.SetVariable(5, -HUGE_VAL); }, "float", "-inf",
       [](DAZOMessage &m) { return m.GetVariableDouble(5) == -HUGE_VAL; }},
      {"float nan", [](DAZOMessage &m) { m.SetVariable(5, std::nan("")); }, "float", "nan",
       [](DAZOMessage &m) { return std::isnan(m.GetVariableDouble(5)); }},
      {"escaped text", [](DAZOMessage &m) { m.SetVariable(5, "a<b"); }, "string", "a&lt;b",
       [](DAZOMessage &m) { return Str(m, 5) == "a<b"; }},
      {"e acute", [](DAZOMessage &m) { m.SetVariable(5, "\xC3\xA9"); }, "string", "\xC3\xA9",
       [](DAZOMessage &m) { return Str(m, 5) == "\xC3\xA9"; }},
      {"tab, line feed, carriage return", [](DAZOMessage &m) { m.SetVariable(5, "a\tb\r\nc"); }, "string",
       "a&#x09;b&#x0D;&#x0A;c", [](DAZOMessage &m) { return Str(m, 5) == "a\tb\r\nc"; }},
      {"control character", [](DAZOMessage &m) { m.SetVariable(5, "a\x01" "b"); }, "string", "a\xEF\xBF\xBD" "b",
       [](DAZOMessage &m) { return Str(m, 5) == "a\xEF\xBF\xBD" "b"; }},
      {"binary", [](DAZOMessage &m) { m.SetVariable(5, (BYTE *)"abc", 3); }, "binary", "YWJj",
       [](DAZOMessage &m) {
         // The buffer is larger than the data, so a result of 3 shows the stored length rather
         // than the buffer's capacity.
         BYTE buffer[8] = {};
         return m.GetVariableBinary(5, buffer, sizeof buffer) == 3 && std::memcmp(buffer, "abc", 3) == 0;
       }},
      {"empty binary", [](DAZOMessage &m) { m.SetVariable(5, (BYTE *)"", 0); }, "binary", "",
       [](DAZOMessage &m) { return !m.IsVariableExist(5); }},
      {"empty text", [](DAZOMessage &m) { m.SetVariable(5, ""); }, "string", "",
       [](DAZOMessage &m) { return !m.IsVariableExist(5); }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    DAZOMessage m;
    c.set(m);
    std::string doc = Xml(m);
    EXPECT_NE(doc.find(std::string("type=\"") + c.type + "\""), std::string::npos) << doc;
    EXPECT_EQ(FirstValue(doc), c.text);
    EXPECT_TRUE(WellFormed(doc));
    DAZOMessage back(doc.c_str());
    EXPECT_TRUE(c.check(back)) << doc;
  }
}

TEST(MessageXml, ValuesAreWrittenWholeHoweverLong) {
  // The trailing "<end>" forces escaping at the end of a long text; the bytes i * 7 modulo 256
  // take every byte value, since 7 shares no factor with 256.
  std::string text(5000, 'x');
  text += "<end>";
  std::vector<BYTE> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
  DAZOMessage m;
  m.SetVariable(1, text.c_str());
  m.SetVariable(2, bytes.data(), static_cast<DWORD>(bytes.size()));
  DAZOMessage back(Xml(m).c_str());
  EXPECT_EQ(Str(back, 1), text);
  EXPECT_EQ(Wire(back), Wire(m));
}

// Every 16-bit unit, lone surrogates and a zero unit included: whatever a peer sends, the document is
// well-formed, forbidden characters come back as U+FFFD and lone surrogates as '?'.
TEST(MessageXml, AnyTextGivesAWellFormedDocument) {
  std::u16string units;
  // All 65536 units in order, zero included; the only valid surrogate pair in this run is 0xDBFF
  // followed by 0xDC00, so every other surrogate is lone.
  for (DWORD u = 0; u <= 0xFFFF; ++u) units.push_back(static_cast<char16_t>(u));
  units.push_back(0xDC00);  // a low surrogate after U+FFFF: lone
  WireBuilder wire(1);
  wire.String(1, units);
  DAZOMessage m(wire.Raw(), 2);
  std::string doc = Xml(m);
  ASSERT_TRUE(WellFormed(doc));

  // The expected text applies the writer's rules unit by unit: whole pairs kept, lone surrogates
  // as '?', forbidden characters as U+FFFD, the rest unchanged.
  std::u16string expected;
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      expected += u;
      expected += units[++i];
    } else if (high || low) {
      expected += u'?';
    } else if ((u < 0x20 && u != 9 && u != 10 && u != 13) || u == 0xFFFE || u == 0xFFFF) {
      expected += char16_t(0xFFFD);
    } else {
      expected += u;
    }
  }
  DAZOMessage back(doc.c_str());
  EXPECT_EQ(Str(back, 1), Utf8(expected));
}

// Type 6 is written with its number and an empty value; on reading the name is not a known type,
// and the two int32 neighbours must still come through.
TEST(MessageXml, UnknownTypeIsWrittenWithItsNumberAndSkippedOnReading) {
  WireBuilder wire(3);
  wire.Int32(1, 11);
  wire.Unknown(2, 6);
  wire.Int32(3, 33);
  DAZOMessage m(wire.Raw(), 2);
  std::string doc = Xml(m);
  EXPECT_NE(doc.find("      <variable id=\"2\" type=\"6\">\r\n         <value></value>\r\n"), std::string::npos)
      << doc;
  EXPECT_TRUE(WellFormed(doc));
  DAZOMessage back(doc.c_str());
  EXPECT_FALSE(back.IsVariableExist(2));
  EXPECT_EQ(back.GetVariableLong(1), 11u);
  EXPECT_EQ(back.GetVariableLong(3), 33u);
}

// A text of random characters from every UTF-8 length class, the XML specials among them.
std::string RandomText(std::mt19937 &rng) {
  // Nine specials, so rng() % 9 never picks the literal's terminating zero.
  static const char16_t kSpecial[] = u"<>&\"'\t\r\n ";
  std::u16string text;
  // The loop stops once the size reaches the length, so a surrogate pair may push the text one
  // unit past it.
  size_t length = 1 + rng() % 24;
  while (text.size() < length) {
    switch (rng() % 5) {
      case 0: text += kSpecial[rng() % 9]; break;
      // Printable ASCII, 0x20 to 0x7E, one UTF-8 byte each.
      case 1: text += static_cast<char16_t>(0x20 + rng() % 0x5F); break;
      // 0x80 to 0x7FF, the two-byte class.
      case 2: text += static_cast<char16_t>(0x80 + rng() % 0x780); break;
      case 3: text += static_cast<char16_t>(0xE000 + rng() % 0x1FFE); break;  // up to U+FFFD
      default: {
        // A supplementary character split into a pair: 0x1F600 less 0x10000 is 0xF600, giving high
        // 0xD83D and low 0xDE00.
        DWORD c = 0x10000 + rng() % 0x100000;
        text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
  }
  return Utf8(text);
}

void SetRandomVariable(DAZOMessage &m, DWORD id, std::mt19937 &rng) {
  // The random number is matched against the type constants; any value no named case takes falls
  // to the float branch.
  switch (rng() % 6) {
    case DT_INT32: m.SetVariable(id, static_cast<DWORD>(rng())); break;
    case DT_STRING: m.SetVariable(id, RandomText(rng).c_str()); break;
    case DT_INT64: m.SetVariable(id, (static_cast<QWORD>(rng()) << 32) | rng()); break;
    case DT_INT16: m.SetVariable(id, static_cast<WORD>(rng())); break;
    case DT_BINARY: {
      std::vector<BYTE> bytes(1 + rng() % 40);
      for (BYTE &b : bytes) b = static_cast<BYTE>(rng());
      m.SetVariable(id, bytes.data(), static_cast<DWORD>(bytes.size()));
      break;
    }
    default: {
      // Raw random bits cover infinities, subnormals and negative zero; only NaN is replaced.
      QWORD bits = (static_cast<QWORD>(rng()) << 32) | rng();
      double value;
      std::memcpy(&value, &bits, sizeof value);
      if (std::isnan(value)) value = -0.0;  // NaN payloads do not survive text; tested on their own
      m.SetVariable(id, value);
    }
  }
}

TEST(MessageXml, RandomMessagesSurviveTheRoundTrip) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    // Versions alternate, so both padding rules pass through the XML form.
    DAZOMessage m(1 + round % 2);
    m.SetCode(static_cast<WORD>(rng()));
    m.SetId(rng());
    int variables = static_cast<int>(rng() % 12);
    // Identifiers mostly below 50 make repeats common, and a repeat replaces the earlier value;
    // one in three draws is a full 32-bit identifier.
    for (int i = 0; i < variables; ++i) SetRandomVariable(m, rng() % 3 == 0 ? rng() : rng() % 50, rng);
    std::string doc = Xml(m);
    ASSERT_TRUE(WellFormed(doc)) << doc;
    DAZOMessage back(doc.c_str());
    // Equal wire forms mean equal version, code, id, flags (0) and variables in the same order.
    ASSERT_EQ(Wire(back), Wire(m)) << "round " << round << "\n" << doc;
  }
}

// Expected text uses '|' for each CRLF so a case fits on a few source lines.
struct ReadCase {
  const char *name;
  const char *doc;
  const char *expected;  // CreateXML of the result, from the message line on; "" for no message element
};

// The document of a version 2 message as CreateXML writes it, without its head lines.
std::string Body(const std::string &doc) {
  // Keeps the text from the message line up to the closing message line and marks each CRLF as
  // '|'; the head lines, version included, are left out of the comparison.
  size_t at = doc.find("   <message");
  std::string body = doc.substr(at, doc.rfind("   </message>") - at);
  for (size_t p; (p = body.find("\r\n")) != std::string::npos;) body.replace(p, 2, "|");
  return body;
}

TEST(MessageXml, ReaderTable) {
  // Worked numbers: code 0x12345 cut to 16 bits is 0x2345, which is 9029; int16 -1 stored unsigned
  // is 65535; "0x10" is read as hexadecimal 16.
  static const ReadCase kCases[] = {
      {"type names in any case",
       "<vade><message code='3' id='9'><variable id='1' type='INT32'><value>0x10</value></variable>"
       "<variable id='2' type='Int16'><value>-1</value></variable></message></vade>",
       "   <message code=\"3\" id=\"9\">|      <variable id=\"1\" type=\"int32\">|         <value>16</value>|"
       "      </variable>|      <variable id=\"2\" type=\"int16\">|         <value>65535</value>|      </variable>|"},
      {"wrong root: its version is not read, its message is",
       "<qvcp version='1'><message code='3' id='9'/></qvcp>",
       "   <message code=\"3\" id=\"9\">|"},
      {"misspelt elements are skipped: the value in one is a repeat of id 1, and the first is kept",
       "<vade><mesage code='3' id='9'><variable id='1' type='int32'><value>5</value></variable>"
       "<varible id='2' type='int64'><value>6</value></varible></mesage></vade>",
       "   <message code=\"0\" id=\"0\">|      <variable id=\"1\" type=\"int32\">|         <value>5</value>|"
       "      </variable>|"},
      {"value inside another element is still read",
       "<vade><message><variable id='4' type='string'><x><value>in x</value></x></variable></message></vade>",
       "   <message code=\"0\" id=\"0\">|      <variable id=\"4\" type=\"string\">|         <value>in x</value>|"
       "      </variable>|"},
      {"first variable without a type stores nothing",
       "<vade><message><variable id='1'><value>5</value></variable></message></vade>",
       "   <message code=\"0\" id=\"0\">|"},
      {"an unknown type name keeps the previous type",
       "<vade><message><variable id='1' type='int16'><value>1</value></variable>"
       "<variable id='2' type='word'><value>2</value></variable></message></vade>",
       "   <message code=\"0\" id=\"0\">|      <variable id=\"1\" type=\"int16\">|         <value>1</value>|"
       "      </variable>|      <variable id=\"2\" type=\"int16\">|         <value>2</value>|      </variable>|"},
      {"invalid base64 stores nothing",
       "<vade><message><variable id='1' type='binary'><value>YW Jj</value></variable>"
       "<variable id='2' type='binary'><value>YWJ</value></variable></message></vade>",
       "   <message code=\"0\" id=\"0\">|"},
      {"code is cut to 16 bits, a repeated id keeps the first value as the wire form does",
       "<vade><message code='0x12345' id='-1'><variable id='7' type='int32'><value>1</value></variable>"
       "<variable id='8' type='int32'><value>2</value></variable>"
       "<variable id='7' type='string'><value>x</value></variable></message></vade>",
       "   <message code=\"9029\" id=\"-1\">|      <variable id=\"7\" type=\"int32\">|         <value>1</value>|"
       "      </variable>|      <variable id=\"8\" type=\"int32\">|         <value>2</value>|      </variable>|"},
      {"a repeated id whose first value was not stored takes the next",
       "<vade><message><variable id='7' type='binary'><value>YWJ</value></variable>"
       "<variable id='7' type='int16'><value>3</value></variable>"
       "<variable id='7' type='int16'><value>4</value></variable></message></vade>",
       "   <message code=\"0\" id=\"0\">|      <variable id=\"7\" type=\"int16\">|         <value>3</value>|"
       "      </variable>|"},
      {"not a number stores what the conversion gives",
       "<vade><message><variable id='1' type='int64'><value>abc</value></variable>"
       "<variable id='2' type='float'><value>2.5e3x</value></variable></message></vade>",
       "   <message code=\"0\" id=\"0\">|      <variable id=\"1\" type=\"int64\">|         <value>0</value>|"
       "      </variable>|      <variable id=\"2\" type=\"float\">|         <value>2500</value>|      </variable>|"},
      {"truncated document keeps what came before",
       "<vade><message code='5'><variable id='1' type='int32'><value>7</value></variable>"
       "<variable id='2' type='int32'><value>8",
       "   <message code=\"5\" id=\"0\">|      <variable id=\"1\" type=\"int32\">|         <value>7</value>|"
       "      </variable>|"},
      {"not XML at all", "hello", "   <message code=\"0\" id=\"0\">|"},
      {"empty document", "", "   <message code=\"0\" id=\"0\">|"},
  };
  for (const ReadCase &c : kCases) {
    SCOPED_TRACE(c.name);
    DAZOMessage m(c.doc);
    EXPECT_EQ(Body(Xml(m)), c.expected);
  }
}

// A version attribute is taken from the document; without one the message is version 2, and a null
// document gives an empty message whose wire form is the bare 16-byte header.
TEST(MessageXml, VersionComesFromTheDocument) {
  DAZOMessage v1("<vade version='1'><message code='1'/></vade>");
  EXPECT_NE(Xml(v1).find("<vade version=\"1\">"), std::string::npos);
  DAZOMessage absent("<vade><message code='1'/></vade>");
  EXPECT_NE(Xml(absent).find("<vade version=\"2\">"), std::string::npos);
  DAZOMessage null(static_cast<const char *>(nullptr));
  EXPECT_EQ(Wire(null).size(), 16u);
}

// Hostile documents end the read cleanly where they turn hostile. Each document stores variable 1 (and
// code 4) before that point and would store variable 2 after it.
TEST(MessageXml, HostileDocuments) {
  // Every case places head before the hostile part and tail after it, so variable 1 shows how far
  // reading got and variable 2 must never appear.
  const std::string head = "<vade><message code='4'><variable id='1' type='int32'><value>1</value></variable>";
  const std::string tail = "<variable id='2' type='string'><value>2</value></variable></message></vade>";
  // Each entity level repeats the previous ten times: g would expand to a million copies of the
  // 20-character a, twenty million characters.
  const std::string laughs =
      "<!DOCTYPE vade [<!ENTITY a 'hahahahahahahahahaha'>"
      "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
      "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
      "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'><!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>]>";
  std::string deep;
  // A hundred thousand unclosed elements, far past the depth at which the read stops.
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  struct Case {
    const char *name;
    std::string doc;
    bool headRead;  // false: refused before the root element
  };
  // A document type declaration is refused before the root element, so even the head is not read
  // in the first two cases; the endless value is 65 MiB with no closing tag.
  const Case kCases[] = {
      {"entity expansion", laughs + head + "<variable id='2' type='string'><value>&g;</value></variable>", false},
      {"external entity",
       "<!DOCTYPE vade [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>" + head +
           "<variable id='2' type='string'><value>&x;</value></variable>",
       false},
      {"deep nesting", head + deep + tail, true},
      {"huge attribute", head + "<x junk='" + std::string(1 << 20, '9') + "'/>" + tail, true},
      {"endless value", head + "<variable id='2' type='string'><value>" + std::string(65u << 20, 'a') + "</value>",
       true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    DAZOMessage m(c.doc.c_str());
    // Code 4 comes from the head's message element, so it is present only when reading reached the
    // head.
    EXPECT_EQ(m.GetCode(), c.headRead ? 4 : 0);
    EXPECT_EQ(m.IsVariableExist(1), c.headRead ? TRUE : FALSE);
    EXPECT_FALSE(m.IsVariableExist(2));
  }
}

TEST(MessageXml, BelowTheCapsDocumentsAreReadWhole) {
  std::string nested = "<vade><message code='4'>";
  // vade and message give depth 2, the 58 x elements reach 60, variable 61 and value 62.
  for (int i = 0; i < 58; ++i) nested += "<x>";  // the value element sits at depth 62
  nested += "<variable id='2' type='int32'><value>2</value></variable>";
  EXPECT_EQ(DAZOMessage(nested.c_str()).GetVariableLong(2), 2u);

  // Long numbers in attributes read as the 32-bit conversions do: their limit.
  std::string numbers =
      "<vade><message code='" + std::string(60000, '7') + "' id='" + std::string(60000, '1') + "'/></vade>";
  DAZOMessage m(numbers.c_str());
  // The 60000 sevens saturate the 32-bit conversion, and the code keeps the low 16 bits of
  // 0xFFFFFFFF, 0xFFFF; the id keeps all 32.
  EXPECT_EQ(m.GetCode(), 0xFFFF);
  EXPECT_EQ(m.GetId(), 0xFFFFFFFFu);
}

}  // namespace
