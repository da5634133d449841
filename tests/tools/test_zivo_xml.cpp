/*
 * Tests zivo's encode sub-command by running the built binary as a real process and comparing what
 * it writes with the wire bytes the protocol library makes for the same DAZOMessage objects. The
 * ZivoXml fixture owns a ScratchDir that each test writes its XML input into, and Zivo wraps
 * RunZivo with an optional descriptor for standard output. WireOf and XmlOf give a message's two
 * forms, SampleMessages builds messages with each kind of variable, and RawMessage builds bare
 * headers of unstructured messages. One test feeds the output of decode --xml back to encode and
 * expects the original bytes.
 */
#include <gtest/gtest.h>

#include <zivozazor/protocol.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::ZivoOutcome;

class ZivoXml : public ::testing::Test {
 protected:
  // Without the folder, File would write to "/" + name at the filesystem root, so every test stops
  // here instead.
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  std::string File(const std::string &name, const std::string &content) { return scratch_.Write(name, content); }

  // Standard output on stdoutFd, or captured in the outcome.
  ZivoOutcome Zivo(const std::vector<std::string> &args, int stdoutFd = -1) {
    zivotest::ZivoOptions options;
    options.stdoutFd = stdoutFd;
    // With the default -1 the output is captured into run.out; a caller's descriptor leaves
    // run.out empty.
    return zivotest::RunZivo(args, options);
  }

  zivotest::ScratchDir scratch_{"zivo_xml_"};
};

std::string WireOf(DAZOMessage &m) {
  DAZO_MESSAGE *raw = m.CreateMessage();
  // The size field of the raw header is in network byte order; ntohl of it is the byte count
  // copied into the string before the buffer is released.
  std::string bytes(reinterpret_cast<const char *>(raw), ntohl(raw->size));
  std::free(raw);
  return bytes;
}

std::string XmlOf(DAZOMessage &m) {
  char *text = m.CreateXML();
  // The returned text is a NUL-terminated buffer, copied into a std::string so it can be freed at
  // once.
  std::string doc(text);
  std::free(text);
  return doc;
}

// Messages with every type of variable and text beyond ASCII and beyond the BMP.
std::vector<DAZOMessage *> SampleMessages(int version) {
  std::vector<DAZOMessage *> messages;
  // The three messages differ by i: codes 3, 4 and 5, ids 0x80000000 to 0x80000002 with the top
  // bit set, and a different last binary byte.
  for (int i = 0; i < 3; ++i) {
    auto *m = new DAZOMessage(version);
    m->SetCode(static_cast<WORD>(0x0003 + i));
    m->SetId(0x80000000u + static_cast<DWORD>(i));
    m->SetVariable(1, static_cast<DWORD>(0xFFFFFFFF - i));
    m->SetVariable(2, "caf\xC3\xA9 <&> \xF0\x9F\x98\x80 \"quoted\"\ttab");
    m->SetVariable(3, static_cast<QWORD>(0x8000000000000001ull));
    m->SetVariable(4, static_cast<WORD>(0xFFFF));
    BYTE bytes[] = {0, 1, 2, 0xFE, 0xFF, static_cast<BYTE>(i)};
    // For i == 1 the length is 6 - 1 = 5, so one message carries a binary value of odd length.
    m->SetVariable(5, bytes, sizeof bytes - (i == 1));
    // A third has no exact decimal form, so this checks that the double survives the round trip
    // through text.
    m->SetVariable(6, 1.0 / 3 + i);
    messages.push_back(m);
  }
  return messages;
}

// Each message goes into its own file, and the expected output is the concatenation of the wire
// forms in argument order.
TEST_F(ZivoXml, EncodeWritesTheWireFormOfEachDocument) {
  std::vector<DAZOMessage *> messages = SampleMessages(2);
  std::vector<std::string> args = {"encode"};
  std::string expected;
  for (size_t i = 0; i < messages.size(); ++i) {
    args.push_back(File("m" + std::to_string(i) + ".xml", XmlOf(*messages[i])));
    expected += WireOf(*messages[i]);
    delete messages[i];
  }
  ZivoOutcome run = Zivo(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

// The same version-1 document must encode as version 1 by default and as version 2 only when
// --protocol 2 is given.
TEST_F(ZivoXml, EncodeUsesTheDocumentVersionUnlessOverridden) {
  std::vector<DAZOMessage *> v1 = SampleMessages(1), v2 = SampleMessages(2);
  std::string doc = File("v1.xml", XmlOf(*v1[0]));
  EXPECT_EQ(Zivo({"encode", doc}).out, WireOf(*v1[0]));
  EXPECT_EQ(Zivo({"encode", "--protocol", "2", doc}).out, WireOf(*v2[0]));
  EXPECT_EQ(Zivo({"encode", "--protocol", "1", doc}).out, WireOf(*v1[0]));
  for (DAZOMessage *m : v1) delete m;
  for (DAZOMessage *m : v2) delete m;
}

// A header of a message with no records: binary (with its payload) or control.
std::string RawMessage(WORD code, WORD flags, DWORD count, const std::string &payload) {
  // The payload is rounded up to a multiple of 8 after the 16-byte header: "hello" gives (5 + 7) &
  // ~7 = 8, so size 24; an empty payload gives 16.
  DWORD size = static_cast<DWORD>(16 + ((payload.size() + 7) & ~size_t{7}));
  // The first word holds the code in its high 16 bits and the flags in its low 16; every word is
  // written big-endian.
  DWORD header[4] = {htonl((DWORD{code} << 16) | flags), htonl(size), htonl(77), htonl(count)};
  std::string bytes(reinterpret_cast<const char *>(header), sizeof header);
  bytes += payload;
  // Pads the payload with zero bytes up to the rounded size.
  bytes.resize(size, '\0');
  return bytes;
}

// decode --xml prints one document per structured message, with its flags; encode of that whole output, as
// a file or from standard input, gives the structured messages' bytes back.
TEST_F(ZivoXml, EncodeOfDecodeXmlGivesTheOriginalBytes) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    std::vector<DAZOMessage *> messages = SampleMessages(version);
    messages[0]->SetEndOfSequence();
    messages[2]->SetReverseOrderFlag();
    messages[2]->DisableEncryption();
    std::string structured, stream;
    for (size_t i = 0; i < messages.size(); ++i) {
      std::string wire = WireOf(*messages[i]);
      // Byte 3 is the low byte of the big-endian first word, which holds the low byte of the
      // flags.
      if (i == 1) wire[3] |= MSG_FLAG_END_OF_FILE;  // a flag no setter of the object makes
      structured += wire;
      stream += wire;
      // The unstructured messages go into the decoded stream only, so encode of the decoded XML
      // must give back just the structured bytes.
      if (i == 0) stream += RawMessage(CMD_FILE_DATA, MSG_FLAG_BINARY, 5, "hello");
      if (i == 1) stream += RawMessage(CMD_VADE_CAPS, MSG_FLAG_CONTROL, 0x12345678, "");
      delete messages[i];
    }
    ZivoOutcome decoded = Zivo({"decode", "--protocol", std::to_string(version), "--xml", File("stream.vade", stream)});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("<!-- CMD_FILE_DATA: binary message"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("<!-- CMD_VADE_CAPS: control message"), std::string::npos) << decoded.out;
    // The flags set on the wire must reappear as a <?zivo flags?> instruction so that encode can
    // restore them.
    EXPECT_NE(decoded.out.find("<?zivo flags=\"0x0008\"?>"), std::string::npos) << decoded.out;

    std::string docs = File("stream.xml", decoded.out);
    ZivoOutcome encoded = Zivo({"encode", docs});
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out, structured);
    zivotest::ZivoOptions fromStdin;
    fromStdin.stdinPath = docs;
    // The same documents read from standard input, named by "-", must give the same bytes.
    EXPECT_EQ(zivotest::RunZivo({"encode", "-"}, fromStdin).out, structured);
  }
}

// Each file's documents are encoded in order, and a fault in a later document stops the run with status 1
// after the earlier ones were written.
TEST_F(ZivoXml, EncodeReadsSeveralDocumentsPerFile) {
  std::vector<DAZOMessage *> messages = SampleMessages(2);
  std::string first = XmlOf(*messages[0]), second = XmlOf(*messages[1]);
  std::string firstWire = WireOf(*messages[0]);
  std::string expected = firstWire + WireOf(*messages[1]);
  for (DAZOMessage *m : messages) delete m;

  // A CDATA section holding a declaration must not be taken for the start of another document.
  std::string tricky = second;
  // Places the CDATA section just before the closing tag, inside the second document.
  tricky.insert(tricky.find("</vade>"), "<![CDATA[<?xml version=\"1.0\"?><vade>]]>");
  // The file starts with a UTF-8 byte-order mark and has a comment between the documents; neither
  // may change the output.
  ZivoOutcome both = Zivo({"encode", File("two.xml", "\xEF\xBB\xBF" + first + "\n<!-- between -->\n" + tricky + "\n")});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, expected);

  // The second document is cut in half, so the first is written and the error must name document
  // 2.
  ZivoOutcome broken = Zivo({"encode", File("broken.xml", first + second.substr(0, second.size() / 2))});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, firstWire);
  EXPECT_NE(broken.err.find("document 2"), std::string::npos) << broken.err;
}

TEST_F(ZivoXml, EncodeRefusesATerminal) {
  // Opens a pseudo-terminal pair whose slave side becomes zivo's standard output, so zivo sees a
  // terminal there.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  DAZOMessage m;
  ZivoOutcome run = Zivo({"encode", File("m.xml", XmlOf(m))}, slave);
  close(slave);
  close(master);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("terminal"), std::string::npos) << run.err;
}

TEST_F(ZivoXml, EncodeFailures) {
  DAZOMessage m;
  std::string good = File("good.xml", XmlOf(m));
  // Puts a <?zivo flags="value"?> instruction in front of the <vade element of a fresh copy of the
  // default message's XML.
  auto WithFlags = [&m](const char *value) {
    std::string doc = XmlOf(m);
    return doc.insert(doc.find("<vade"), std::string("<?zivo flags=\"") + value + "\"?>");
  };
  std::string notMessage = File("config.xml", "<?xml version='1.0'?><!-- c --><config><a/></config>");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;
  };
  // Status 2 marks faults in the command line and status 1 faults in the input; says is a fragment
  // the error text must contain.
  const Case kCases[] = {
      {{"encode"}, 2, "no XML document"},
      {{"encode", "--protocol"}, 2, "needs a version"},
      {{"encode", "--protocol", "3", good}, 2, "1 or 2"},
      {{"encode", "--xml", good}, 2, "unknown option"},
      {{"encode", scratch_.path() + "/missing.xml"}, 1, "cannot read"},
      {{"encode", notMessage}, 1, "not a message document"},
      {{"encode", File("empty.xml", " <!-- nothing -->\n")}, 1, "not a message document"},
      {{"encode", File("binflags.xml", WithFlags("0x0001"))}, 1, "not those of a structured message"},
      {{"encode", File("badflags.xml", WithFlags("lots"))}, 1, "malformed <?zivo"},
      {{"encode", File("entity.xml", "<!DOCTYPE vade [<!ENTITY a 'aaaa'>]><vade version='2'/>")}, 1, "entities"},
  };
  for (const Case &c : kCases) {
    ZivoOutcome run = Zivo(c.args);
    EXPECT_EQ(run.status, c.status) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The first newline must be the last character, so the error is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

// The library's reader turns a value that does not parse into whatever the conversion gives, or drops the
// variable; encode checks every value of a document first, names each fault with its line, and stops
// before writing that document.
TEST_F(ZivoXml, EncodeReportsEachValueThatDoesNotParseAsItsType) {
  const std::string bad =
      "<vade version=\"2\"><message code=\"1\" id=\"2\">\n"                       // line 1
      "<variable id=\"1\" type=\"int32\"><value>abc</value></variable>\n"        // 2
      "<variable id=\"2\" type=\"int16\"><value>70000</value></variable>\n"      // 3
      "<variable id=\"3\" type=\"float\"><value>x</value></variable>\n"          // 4
      "<variable id=\"4\" type=\"binary\">\n<value>YW Jj</value></variable>\n"   // 5, 6
      "<variable id=\"5\" type=\"word\"><value>1</value></variable>\n"           // 7
      "<variable id=\"6\" type=\"int32\"><value>4294967296</value></variable>\n"  // 8
      "<variable id=\"7\" type=\"int64\"><value>-9223372036854775809</value></variable>\n"  // 9
      "</message></vade>\n"
      "<vade><message><variable id=\"1\" type=\"float\"><value>2.5e3x</value></variable></message></vade>\n";
  ZivoOutcome run = Zivo({"encode", File("bad.xml", bad)});
  EXPECT_EQ(run.status, 1);
  // Nothing is written, since the first document fails and the run stops before reaching the
  // second.
  EXPECT_EQ(run.out, "");
  // Lines count from the start of the file; the documents before a faulty one are written.
  DAZOMessage empty;
  const std::string emptyXml = XmlOf(empty);
  ZivoOutcome second =
      Zivo({"encode", File("second.xml", emptyXml + "\n\n" + bad.substr(bad.find("</vade>\n") + 8))});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, WireOf(empty));
  unsigned long line = 3 + static_cast<unsigned long>(std::count(emptyXml.begin(), emptyXml.end(), '\n'));
  EXPECT_NE(second.err.find("line " + std::to_string(line) + ": value '2.5e3x' does not parse as float"),
            std::string::npos)
      << second.err;
  for (const char *says : {"line 2: value 'abc' does not parse as int32", "line 3: value '70000' does not parse as int16",
                           "line 4: value 'x' does not parse as float", "line 6: value 'YW Jj' does not parse as binary",
                           "line 7: unknown type 'word'", "line 8: value '4294967296' does not parse as int32",
                           "line 9: value '-9223372036854775809' does not parse as int64"}) {
    EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
  }
  // Exactly seven lines, one per fault of the first document, so the second document's fault is
  // not reported in this run.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 7) << run.err;

  // The extremes of each type, in the forms the reader takes (sign, hexadecimal, any case of type name,
  // blanks around a number), pass and are encoded as the library reads them.
  const std::string good =
      "<vade version=\"2\"><message code=\"1\" id=\"2\">"
      "<variable id=\"1\" type=\"INT32\"><value>-2147483648</value></variable>"
      "<variable id=\"2\" type=\"int32\"><value>0xFFFFFFFF</value></variable>"
      "<variable id=\"3\" type=\"int16\"><value> -1 </value></variable>"
      "<variable id=\"4\" type=\"int64\"><value>18446744073709551615</value></variable>"
      "<variable id=\"5\" type=\"float\"><value>-1.5e-300</value></variable>"
      "<variable id=\"6\" type=\"binary\"><value>YWJj</value></variable>"
      "<variable id=\"7\" type=\"string\"><value>anything</value></variable>"
      "<variable id=\"8\"><value>7</value></variable>"  // the type of the one before
      "</message></vade>";
  ZivoOutcome encoded = Zivo({"encode", File("good.xml", good)});
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  // Parsing the same text with the library's constructor gives the bytes encode must match,
  // whatever the library makes of each extreme value.
  DAZOMessage expected(good.c_str());
  EXPECT_EQ(encoded.out, WireOf(expected));
}

}  // namespace
