// zivo keygen run as a real process: the file it writes is private, loads with LoadRSAKeys and carries a
// session-key exchange end to end; an existing file survives unless --force is given.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/backend/backend.h"
#include "tools/zivo_runner.h"

namespace {

using zivotest::RunZivo;
using zivotest::ZivoOutcome;

class ZivoKeygen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  void TearDown() override {
    for (const std::string &f : made_) std::remove(f.c_str());
  }
  std::string Path(const std::string &name) {
    made_.push_back(scratch_.path() + "/" + name);
    return made_.back();
  }
  zivotest::ScratchDir scratch_{"zivo_keygen_"};
  std::vector<std::string> made_;
};

TEST_F(ZivoKeygen, WritesAPrivateKeyFileThatCarriesAnExchange) {
  const std::string path = Path("pair.key");
  ZivoOutcome run = RunZivo({"keygen", path});
  ASSERT_EQ(run.status, 0) << run.err;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RSA *key = LoadRSAKeys(path.c_str());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(zivozazor::detail::backend::RsaSize(key), 256);  // 2048 bits by default

  // Requester and responder, each with its own context, then an envelope each way.
  DAZOMessage request;
  PrepareKeyRequestMsg(&request, key);
  DAZO_ENCRYPTION_CONTEXT *responder = nullptr, *requester = nullptr;
  DAZOMessage *answer = nullptr;
  ASSERT_EQ(SetupEncryptionContext(&request, &responder, &answer, nullptr, 2), RC_SUCCESS);
  ASSERT_EQ(SetupEncryptionContext(answer, &requester, nullptr, key, 2), RC_SUCCESS);
  for (auto [from, to] : {std::make_pair(responder, requester), std::make_pair(requester, responder)}) {
    DAZOMessage msg;
    msg.SetCode(CMD_KEEPALIVE);
    msg.SetVariable(1, "hello");
    DAZO_MESSAGE *raw = msg.CreateMessage();
    DAZO_MESSAGE *envelope = DAZOEncryptMessage(from, raw);
    ASSERT_NE(envelope, nullptr);
    std::vector<BYTE> scratch(1024);
    ASSERT_TRUE(DAZODecryptMessage(to, envelope, scratch.data()));
    DAZOMessage opened(envelope, 2);
    char text[16];
    EXPECT_STREQ(opened.GetVariableStr(1, text, sizeof text), "hello");
    std::free(raw);
    std::free(envelope);
  }
  delete answer;
  DestroyEncryptionContext(responder);
  DestroyEncryptionContext(requester);
  ReleaseRSAKeys(key);
}

TEST_F(ZivoKeygen, KeepsAnExistingFileUnlessForced) {
  const std::string path = scratch_.Write("existing.key", "precious");
  ZivoOutcome run = RunZivo({"keygen", path, "--bits", "1024"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
  EXPECT_EQ(zivotest::ReadWholeFile(path), "precious");
  run = RunZivo({"keygen", "--force", "--bits", "1024", path});
  ASSERT_EQ(run.status, 0) << run.err;
  RSA *key = LoadRSAKeys(path.c_str());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(zivozazor::detail::backend::RsaSize(key), 128);
  ReleaseRSAKeys(key);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// --force replaces only a regular file of the user who runs keygen: run as root, writing the new private
// key into another user's file would hand that user the key.
TEST_F(ZivoKeygen, ForceLeavesAnotherUsersFileAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string path = scratch_.Write("theirs.key", "theirs");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ZivoOutcome run = RunZivo({"keygen", "--force", "--bits", "1024", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("belongs to another user"), std::string::npos) << run.err;
  EXPECT_EQ(zivotest::ReadWholeFile(path), "theirs");
  const std::string link = Path("link.key");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  run = RunZivo({"keygen", "--force", "--bits", "1024", link});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
}

// A write that fails half-way (here a file size limit, as a full disk would) leaves no key file behind,
// or the old one whole, and no scrap of the new one beside it.
TEST_F(ZivoKeygen, AFailedWriteLeavesNoEmptyFile) {
  const std::string fresh = Path("fresh.key");
  const std::string old = scratch_.Write("old.key", "old key");
  for (const std::string &args : {fresh, "--force " + old}) {
    ZivoOutcome run = zivotest::RunBash("ulimit -f 1; trap '' XFSZ; \"$ZIVO\" keygen --bits 2048 " + args);
    EXPECT_EQ(run.status, 1) << args << ": " << run.err;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  }
  struct stat st;
  EXPECT_NE(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(zivotest::ReadWholeFile(old), "old key");
  ZivoOutcome left = zivotest::RunBash("ls -A '" + scratch_.path() + "'");
  EXPECT_EQ(left.out, "old.key\n");
}

TEST_F(ZivoKeygen, UsageErrors) {
  const std::string path = Path("never.key");
  const std::vector<std::vector<std::string>> cases = {
      {"keygen"}, {"keygen", path, "--bits"}, {"keygen", path, "--bits", "512"}, {"keygen", path, "--bits", "9000"},
      {"keygen", path, "--bits", "2k"}, {"keygen", path, "--what"}, {"keygen", path, path + "2"},
  };
  for (const auto &args : cases) {
    ZivoOutcome run = RunZivo(args);
    EXPECT_EQ(run.status, 2) << args.size() << ": " << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos);
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
  EXPECT_EQ(RunZivo({"keygen", scratch_.path() + "/no/such/dir.key"}).status, 1);
}

}  // namespace
