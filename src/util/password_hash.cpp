/*
 * Hashes and checks passwords with Argon2id while a process-wide gate bounds how many computations
 * run at once. HashArgon2id and VerifyArgon2id each hold a HashSlot across the library call: its
 * constructor waits until the count is below the limit, its destructor gives the place back and
 * wakes one waiter. Limits, count and peak share the gate's mutex.
 */
#include "util/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace util {
namespace {

constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  HashLimits limits = DefaultHashLimits();
  int in_flight = 0;
  int peak = 0;
};

Gate& TheGate() {
  static Gate g;
  return g;
}

}  // namespace

HashLimits DefaultHashLimits() {
  HashLimits l;
  // hardware_concurrency() may return 0 when unknown, hence the floor of 2; four cores give 8.
  l.max_in_flight = std::max(2, 2 * static_cast<int>(std::thread::hardware_concurrency()));
  return l;
}

void SetHashLimits(const HashLimits& limits) {
  Gate& g = TheGate();
  std::lock_guard lock(g.mu);
  g.limits = limits;
  // With a limit of 0 no slot could ever be granted and each caller would time out.
  g.limits.max_in_flight = std::max(1, limits.max_in_flight);
  // A raised limit can admit several waiters at once; those already waiting keep their old
  // deadline.
  g.cv.notify_all();
}

HashSlot::HashSlot() {
  Gate& g = TheGate();
  std::unique_lock lock(g.mu);
  auto deadline = std::chrono::steady_clock::now() + g.limits.max_wait;
  if (!g.cv.wait_until(lock, deadline, [&] { return g.in_flight < g.limits.max_in_flight; })) {
    // Thrown before the count goes up; the destructor does not run for a failed constructor, so
    // the count stays balanced.
    throw HashBusy();
  }
  g.peak = std::max(g.peak, ++g.in_flight);
}

HashSlot::~HashSlot() {
  Gate& g = TheGate();
  {
    std::lock_guard lock(g.mu);
    --g.in_flight;
  }
  g.cv.notify_one();
}

int PeakHashesInFlight() {
  Gate& g = TheGate();
  std::lock_guard lock(g.mu);
  return g.peak;
}

const Argon2Params& DefaultArgon2Params() {
  static const Argon2Params p;
  return p;
}

std::string HashArgon2id(std::string_view password, const Argon2Params& p) {
  unsigned char salt[kSaltLen];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("password hash: no random salt");
  size_t len =
      argon2_encodedlen(p.time_cost, p.memory_kib, p.parallelism, kSaltLen, kHashLen, Argon2_id);
  std::vector<char> out(len);
  HashSlot slot;
  int rc =
      argon2id_hash_encoded(p.time_cost, p.memory_kib, p.parallelism, password.data(),
                            password.size(), salt, sizeof salt, kHashLen, out.data(), out.size());
  if (rc != ARGON2_OK) {
    throw std::runtime_error(std::string("password hash: ") + argon2_error_message(rc));
  }
  // Copies up to the terminating NUL, which argon2_encodedlen counts in the buffer size.
  return std::string(out.data());
}

bool VerifyArgon2id(std::string_view password, const std::string& encoded) {
  // Other stored forms are turned away before they wait for a slot.
  if (!IsArgon2idHash(encoded)) return false;
  HashSlot slot;
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

bool IsArgon2idHash(std::string_view stored) { return stored.starts_with("$argon2id$"); }

bool IsMd5Hex(std::string_view stored) {
  if (stored.size() != 32) return false;
  for (char c : stored) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace util
