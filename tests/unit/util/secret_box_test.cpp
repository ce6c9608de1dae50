/*
 * Tests the sealing of stored passwords: SecretBox turns plain text into an "enc:v1:" value that
 * carries the key's id, and Open uses that id to pick the current or the previous key, or to
 * explain why neither fits. Values without the prefix pass through unchanged, and a box without a
 * key seals nothing. LoadSecrets builds the process-wide box from the configuration, or from a key
 * file it makes in the data folder. Tests that load a key there put an empty SecretBox back, so
 * that no key carries over.
 */
#include "util/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "util/config.h"
#include "util/file.h"
#include "util/log.h"

namespace {

using util::SecretBox;
using util::SecretError;
using util::SecretKey;

// 64 hex digits each; the file test below shows that shorter, longer or non-hex text is refused.
const char* kHexA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const char* kHexB = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

SecretKey Key(const char* hex) { return SecretKey::FromHex(hex, "test"); }

// Returns the path of a new file holding `content`; removing it is left to the caller. mkstemp
// makes the file readable and writable by its owner only, which is why the mode test sets its own
// modes.
std::string TempFile(const std::string& content) {
  char path[] = "/tmp/secret_box_test.XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::ofstream(path) << content;
  return path;
}

TEST(SecretBox, SealsAndOpensWithoutShowingThePassword) {
  SecretBox box(Key(kHexA));
  for (const std::string& plain : {std::string("x"), std::string("Passw0rd-with-20-ch"),
                                   std::string("密码 with spaces"), std::string(149, 'p')}) {
    std::string stored = box.Seal(plain);
    EXPECT_TRUE(stored.starts_with("enc:v1:" + box.key_id() + ":")) << stored;
    // A very short text such as "x" could turn up in the encoded value by chance, so only longer
    // ones are searched for.
    if (plain.size() >= 8) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_LE(stored.size(), 255u);  // fits the varchar(255) columns
    EXPECT_EQ(box.Open(stored), plain);
    EXPECT_NE(box.Seal(plain), stored);  // a fresh nonce every time
  }
  EXPECT_EQ(box.Seal(""), "");  // nothing to hide: empty stays empty
}

TEST(SecretBox, PlainValuesOfBeforeOpenAsThemselves) {
  EXPECT_EQ(SecretBox(Key(kHexA)).Open("old-plain-pw"), "old-plain-pw");
  EXPECT_EQ(SecretBox().Open("old-plain-pw"), "old-plain-pw");
  EXPECT_EQ(SecretBox().Seal("kept-as-is"), "kept-as-is");  // no key: as the server always did
}

// Each case must fail with a SecretError whose text tells its cause apart, because a wrong key, a
// missing key and a damaged value call for different action.
TEST(SecretBox, RefusesWhatItCannotOpenWithAClearError) {
  SecretBox a(Key(kHexA));
  std::string stored = a.Seal("Secret-9");
  std::string tampered = stored;
  // Swaps one character for a different one whatever it was, so the value keeps its length and key
  // id but not its content. The cut at 15 below drops "enc:v1:" (7 characters) and the key id (8),
  // keeping the colon and the rest.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // A value whose key id was changed to B's: the right id but the wrong key.
  std::string relabelled = "enc:v1:" + Key(kHexB).id + stored.substr(15);
  struct Case {
    std::string name;
    SecretBox box;
    std::string stored;
    std::string error_part;
  };
  const Case cases[] = {
      {"wrong key", SecretBox(Key(kHexB)), stored, "not with the configured key"},
      {"no key", SecretBox(), stored, "no secret key is configured"},
      {"tampered", a, tampered, "does not decrypt"},
      {"key id of another key", SecretBox(Key(kHexB)), relabelled, "does not decrypt"},
      {"truncated", a, stored.substr(0, 20), "damaged"},
      {"no key id", a, "enc:v1:zz", "damaged"},
  };
  // Opening without an exception is a failure in itself, hence the ADD_FAILURE straight after
  // Open.
  for (const Case& c : cases) {
    try {
      c.box.Open(c.stored);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const SecretError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos)
          << c.name << ": " << e.what();
      // The error may reach a log, so it must not contain the password.
      EXPECT_EQ(std::string(e.what()).find("Secret-9"), std::string::npos);
    }
  }
}

TEST(SecretBox, APreviousKeyOpensItsValuesDuringARotation) {
  std::string old_stored = SecretBox(Key(kHexA)).Seal("Rotate-me1");
  // The first key seals, the second only opens older values. IsCurrent tells which values still
  // need resealing, and the resealed one opens with the new key alone.
  SecretBox rotating(Key(kHexB), Key(kHexA));
  EXPECT_FALSE(rotating.IsCurrent(old_stored));
  EXPECT_EQ(rotating.Open(old_stored), "Rotate-me1");
  std::string resealed = rotating.Seal(rotating.Open(old_stored));
  EXPECT_TRUE(rotating.IsCurrent(resealed));
  EXPECT_EQ(SecretBox(Key(kHexB)).Open(resealed), "Rotate-me1");
}

TEST(SecretBox, TooLongForTheColumnIsRefused) {
  SecretBox box(Key(kHexA));
  // A 149-byte password is the longest whose sealed form fits 255 characters; one byte more makes
  // Seal throw instead of returning a value the column cannot hold.
  EXPECT_EQ(SecretBox::MaxPlainBytes(255), 149u);
  EXPECT_NO_THROW(box.Seal(std::string(149, 'a')));
  EXPECT_THROW(box.Seal(std::string(150, 'a')), SecretError);
  EXPECT_EQ(SecretBox().Seal(std::string(300, 'a')).size(), 300u);  // no key, no limit here
}

TEST(SecretBox, KeysFromFilesAndConfiguration) {
  // The newline at the end of the key file is not part of the key: the id equals that of the bare
  // hex text.
  std::string good = TempFile(std::string(kHexA) + "\n");
  EXPECT_EQ(SecretKey::FromFile(good).id, Key(kHexA).id);
  EXPECT_EQ(Key(kHexA).id.size(), 8u);
  EXPECT_NE(Key(kHexA).id, Key(kHexB).id);
  for (const std::string& bad : {std::string("short"), std::string(kHexA).substr(1) + "g",
                                 std::string(kHexA) + "00", std::string()}) {
    // The four bad files are too short, the right length with a "g" in it, two digits too long,
    // and empty.
    std::string path = TempFile(bad);
    EXPECT_THROW(SecretKey::FromFile(path), SecretError) << bad;
    std::remove(path.c_str());
  }
  EXPECT_THROW(SecretKey::FromFile("/nonexistent/key"), SecretError);

  EXPECT_FALSE(SecretBox::FromConfig(util::Config::Parse("")).has_key());
  EXPECT_TRUE(SecretBox::FromConfig(util::Config::Parse("secret_key_file = " + good)).has_key());
  // A previous key alone would leave new values plain while old ones need it: refused.
  EXPECT_THROW(SecretBox::FromConfig(util::Config::Parse("previous_secret_key_file = " + good)),
               SecretError);
  // Start-up: a named key that cannot be used stops it; no key at all (none configured and
  // none can be made) does not.
  EXPECT_FALSE(util::LoadSecrets(util::Config::Parse("secret_key_file = /nonexistent/key")));
  EXPECT_TRUE(util::LoadSecrets(util::Config::Parse(""), "/nonexistent/data"));
  // The last load succeeded without a key, so the shared box has none and would store values as
  // they are.
  EXPECT_FALSE(util::Secrets().has_key());
  std::remove(good.c_str());
}

// A key file that group or others could read was used without a word.
TEST(LoadSecrets, WarnsWhenOthersMayReadTheKeyFile) {
  // The warning has to get past the level filter to be captured; kAlert is put back at the end.
  logs::SetLevel(logs::kDebug);
  struct Case {
    mode_t mode;
    bool warns;
  } cases[] = {{0644, true}, {0640, true}, {0604, true}, {0600, false}, {0400, false}};
  for (const Case& c : cases) {
    std::string path = TempFile(kHexA);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(util::LoadSecrets(util::Config::Parse("secret_key_file = " + path)));
    std::string out = ::testing::internal::GetCapturedStdout();
    // Both the warning mark and the message with this path must appear, so an unrelated warning
    // does not count.
    EXPECT_EQ(out.find("[W]") != std::string::npos &&
                  out.find("secret key file " + path + " may be read by group or others") !=
                      std::string::npos,
              c.warns)
        << std::oct << c.mode << ": " << out;
    // A file that others may read is only warned about; its key is still used.
    EXPECT_TRUE(util::Secrets().has_key());
    std::remove(path.c_str());
  }
  util::SetSecrets(SecretBox());
  logs::SetLevel(logs::kAlert);
}

// Without secret_key_file the passwords were stored as plain text.
TEST(LoadSecrets, MakesAKeyOfItsOwnInTheDataFolderAndKeepsIt) {
  char dir_template[] = "/tmp/secret_box_data.XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string path = dir + "/secret.key";
  ASSERT_TRUE(util::LoadSecrets(util::Config::Parse(""), dir));
  ASSERT_TRUE(util::Secrets().has_key());
  std::string id = util::Secrets().key_id();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string made = util::ReadFile(path);
  // One byte more than the 64 hex digits of a key.
  EXPECT_EQ(made.size(), 65u);
  EXPECT_EQ(SecretKey::FromFile(path).id, id);
  // The next start reads it.
  util::SetSecrets(SecretBox());
  // The shared box was emptied just before, so the same id can only come from the file. A new key
  // made here would leave everything sealed with the first one unreadable.
  ASSERT_TRUE(util::LoadSecrets(util::Config::Parse(""), dir));
  EXPECT_EQ(util::Secrets().key_id(), id);
  EXPECT_EQ(util::ReadFile(path), made);
  util::SetSecrets(SecretBox());
  std::remove(path.c_str());
  // rmdir removes only an empty directory, so the key file has to go first.
  rmdir(dir.c_str());
}

}  // namespace
