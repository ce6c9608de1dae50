/*
 * Tests password hashing in two forms, the Argon2id text that carries its own parameters and the
 * older lower-case MD5 hex, along with the cap on hashes running at once. HashArgon2id and
 * VerifyArgon2id both need a slot and throw HashBusy when none frees up in time. The limits are
 * process-wide, so the last test restores the defaults.
 */
#include "util/password_hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "util/md5.h"

namespace {

TEST(PasswordHash, Argon2idTextDescribesItselfAndVerifies) {
  std::string h = util::HashArgon2id("Passw0rd1");
  const util::Argon2Params& p = util::DefaultArgon2Params();
  EXPECT_TRUE(h.starts_with("$argon2id$v=19$m=" + std::to_string(p.memory_kib) +
                            ",t=" + std::to_string(p.time_cost) +
                            ",p=" + std::to_string(p.parallelism) + "$"))
      << h;
  EXPECT_TRUE(util::IsArgon2idHash(h));
  EXPECT_FALSE(util::IsMd5Hex(h));
  EXPECT_TRUE(util::VerifyArgon2id("Passw0rd1", h));
  EXPECT_FALSE(util::VerifyArgon2id("Passw0rd2", h));
  EXPECT_FALSE(util::VerifyArgon2id("", h));
  EXPECT_NE(util::HashArgon2id("Passw0rd1"), h);  // a fresh salt each time
  EXPECT_TRUE(util::VerifyArgon2id("", util::HashArgon2id("")));
}

TEST(PasswordHash, OtherTextsAreNoArgon2Hash) {
  // Malformed or foreign text must come back as a plain false, not as an exception.
  for (const char* s :
       {"", "$argon2i$v=19$m=16,t=2,p=1$c2FsdHNhbHQ$aGFzaA", "plain", "$argon2id$broken"}) {
    EXPECT_FALSE(util::VerifyArgon2id("plain", s)) << s;
  }
}

TEST(PasswordHash, RecognisesTheOlderMd5Form) {
  EXPECT_TRUE(util::IsMd5Hex(util::Md5Hex("Admin12345plumtree")));
  EXPECT_FALSE(util::IsMd5Hex("D41D8CD98F00B204E9800998ECF8427E"));  // upper case never stored
  EXPECT_FALSE(util::IsMd5Hex(""));
  EXPECT_FALSE(util::IsMd5Hex(std::string(31, 'a')));
  EXPECT_TRUE(util::ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(util::ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(util::ConstantTimeEquals("abc", "ab"));
}

// 1,024 parallel wrong-password logins allocated 8 MiB each at once.
TEST(PasswordHash, HashesInFlightAreLimitedAndAWaiterGivesUpAtItsLimit) {
  std::string h = util::HashArgon2id("Passw0rd1");
  // The wait is long so that sixteen threads can take turns on two slots; a HashBusy leaving a
  // thread's function would terminate the process.
  util::SetHashLimits({.max_in_flight = 2, .max_wait = std::chrono::seconds(60)});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] { wrong += !util::VerifyArgon2id("nope", h); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 16);
  // The peak is read because the current count says nothing once the threads are joined.
  EXPECT_LE(util::PeakHashesInFlight(), 2);

  util::SetHashLimits({.max_in_flight = 1, .max_wait = std::chrono::milliseconds(50)});
  {
    // Holds the only slot until the block ends, so both calls below run into the 50 ms limit; the
    // check after the block shows that the slot is given back.
    util::HashSlot taken;  // every slot busy
    EXPECT_THROW(util::VerifyArgon2id("Passw0rd1", h), util::HashBusy);
    EXPECT_THROW(util::HashArgon2id("x"), util::HashBusy);
  }
  EXPECT_TRUE(util::VerifyArgon2id("Passw0rd1", h));
  util::SetHashLimits(util::DefaultHashLimits());
}

}  // namespace
