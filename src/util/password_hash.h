// Console user password hashes: Argon2id in its standard self-describing text
// ("$argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>", salt and hash in unpadded base64), and
// recognition of the older form, 32 lower-case hexadecimal digits of MD5(password + salt).
//
// Thread-safe; each hash takes the parameters' memory for the time it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace util {

// 8 MiB and two passes: 25 to 65 ms per hash on this project's 2-core machine while other
// builds share it (Debian's libargon2 is the portable build), so a login stays well under
// 100 ms; a stolen table still costs 8 MiB and two passes per guess.
struct Argon2Params {
  uint32_t time_cost = 2;      // passes
  uint32_t memory_kib = 8192;  // 8 MiB
  uint32_t parallelism = 1;
};

// Hashes in flight are limited process-wide, since each holds its memory cost while it
// runs: a burst of logins waits for a slot instead of allocating for all at once. A
// caller that waits longer than `max_wait` gets HashBusy.
struct HashLimits {
  int max_in_flight = 4;
  std::chrono::milliseconds max_wait{std::chrono::seconds(60)};
};
// Start-up (and tests): sets the limits; the default allows two per core.
void SetHashLimits(const HashLimits& limits);
HashLimits DefaultHashLimits();

struct HashBusy : std::runtime_error {
  HashBusy() : std::runtime_error("password hash: too many hashes in flight") {}
};

// One slot of the limit, held for its lifetime; throws HashBusy after `max_wait`.
class HashSlot {
 public:
  HashSlot();
  ~HashSlot();
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
};

// The most hashes that have run at once since start (for tests and diagnostics).
int PeakHashesInFlight();

// The parameters new hashes are made with.
const Argon2Params& DefaultArgon2Params();

// A fresh 16-byte random salt each call; throws std::runtime_error when hashing fails
// and HashBusy when no slot is free in time (as does VerifyArgon2id).
std::string HashArgon2id(std::string_view password, const Argon2Params& p = DefaultArgon2Params());
// True when `encoded` is an Argon2id text and `password` matches it.
bool VerifyArgon2id(std::string_view password, const std::string& encoded);

bool IsArgon2idHash(std::string_view stored);
bool IsMd5Hex(std::string_view stored);

// Comparison whose time does not depend on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace util
