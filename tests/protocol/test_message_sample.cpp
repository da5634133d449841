// examples/sample.vade is a stream the library builds: the test rebuilds it and requires the shipped file
// to be identical. ZIVOZAZOR_REGENERATE_SAMPLE=1 makes the test write the file instead.
#include <gtest/gtest.h>
#include <zivozazor/protocol.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Appends exactly the size in header bytes 4 to 7, so the stream holds no bytes beyond the
// message, then frees the buffer.
void AppendMessage(Bytes &stream, DAZOMessage &msg) {
  DAZO_MESSAGE *raw = msg.CreateMessage();
  auto p = reinterpret_cast<const BYTE *>(raw);
  size_t size = (size_t{p[4]} << 24) | (size_t{p[5]} << 16) | (size_t{p[6]} << 8) | p[7];
  stream.insert(stream.end(), p, p + size);
  std::free(raw);
}

// A header-only or binary message as a receiver meets it; padding bytes are zero.
void AppendRaw(Bytes &stream, WORD code, WORD flags, DWORD id, DWORD count, const std::string &payload) {
  // 16 header bytes plus the payload rounded up to 8. For "hello": 16 + 8 = 24.
  DWORD size = static_cast<DWORD>(16 + (payload.size() + 7) / 8 * 8);
  // Written after code and flags in this order, each big-endian: size, id and count.
  const DWORD fields[] = {size, id, count};
  stream.push_back(static_cast<BYTE>(code >> 8));
  stream.push_back(static_cast<BYTE>(code));
  stream.push_back(static_cast<BYTE>(flags >> 8));
  stream.push_back(static_cast<BYTE>(flags));
  for (DWORD f : fields) {
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<BYTE>(f >> shift));
  }
  stream.insert(stream.end(), payload.begin(), payload.end());
  // Pads with zeros up to size: 3 bytes for "hello", none for an empty payload.
  stream.resize(stream.size() + (size - 16 - payload.size()), 0);
}

// Builds the stream from three messages in sequence: one serialised by the library, then two
// written directly by AppendRaw.
Bytes BuildSample() {
  Bytes stream;
  DAZOMessage msg;
  msg.SetCode(CMD_OBJECT);
  msg.SetId(1);
  msg.SetEndOfSequence();
  msg.SetVariable(1, DWORD{42});
  msg.SetVariable(2, "Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9D\x84\x9E");  // Zürich, check mark, G clef
  msg.SetVariable(3, QWORD{0x0123456789ABCDEF});
  msg.SetVariable(4, WORD{0xFFFF});
  BYTE blob[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  msg.SetVariable(5, blob, sizeof blob);
  msg.SetVariable(6, 0.1);
  AppendMessage(stream, msg);
  AppendRaw(stream, CMD_FILE_DATA, MSG_FLAG_BINARY | MSG_FLAG_END_OF_FILE, 2, 5, "hello");
  AppendRaw(stream, CMD_VADE_CAPS, MSG_FLAG_CONTROL, 0, 0x02000000, "");
  return stream;
}

TEST(MessageSample, ShippedFileIsWhatTheLibraryBuilds) {
  const std::string path = std::string(ZIVOZAZOR_SOURCE_DIR) + "/examples/sample.vade";
  Bytes built = BuildSample();
  const char *regenerate = std::getenv("ZIVOZAZOR_REGENERATE_SAMPLE");
  // Only the exact value "1" regenerates. The file is written before it is read, so that run
  // compares the file with itself.
  if (regenerate && std::string(regenerate) == "1") {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(built.data()),
                                                static_cast<std::streamsize>(built.size()));
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  // The extra parentheses stop the declaration being parsed as a function.
  Bytes shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(shipped, built);
}

}  // namespace
