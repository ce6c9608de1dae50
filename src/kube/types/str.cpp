/*
 * Interns texts per thread: a Str built from text asks the pool that the open Scope put in
 * current_pool, or allocates its own Rep when there is none. Handles from Get hold their own
 * reference, so they can outlive the pool.
 */
#include "kube/types/str.h"

#include <cstring>
#include <utility>

namespace kube {

namespace {
thread_local StringPool* current_pool = nullptr;
}  // namespace

Str::Str(std::string_view text) {
  if (text.empty()) return;
  if (current_pool != nullptr) {
    *this = current_pool->Get(text);
  } else {
    rep_ = new Rep(text);
  }
}

const std::string& Str::Empty() {
  static const std::string empty;
  return empty;
}

StringPool::~StringPool() {
  for (const Slot& slot : slots_) {
    if (slot.rep != nullptr) Str released(slot.rep);  // drops the pool's reference
  }
}

uint64_t StringPool::Hash(std::string_view text) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  // Zeroed so the 0 to 7 leftover bytes always hash alike.
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 29);
}

void StringPool::Grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 256 : 2 * slots_.size()));
  const size_t mask = slots_.size() - 1;
  // Old texts are distinct, so stored hashes place them without comparing.
  for (const Slot& slot : old) {
    if (slot.rep == nullptr) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].rep != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

Str StringPool::Get(std::string_view text) {
  if (text.empty()) return Str();
  // Must precede the mask, which growing changes. With 128 of 256 slots used, 258 > 256 doubles
  // the table, so probing always meets a free slot.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const uint64_t h = Hash(text);
  const size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i].rep != nullptr &&
         (slots_[i].hash != h || std::string_view(slots_[i].rep->text) != text)) {
    i = (i + 1) & mask;
  }
  Slot& slot = slots_[i];
  if (slot.rep == nullptr) {
    slot.rep = new Str::Rep(text);
    slot.hash = h;
    ++used_;
  }
  // This constructor adds no reference; without Ref() the handle would consume the pool's.
  Str out(slot.rep);
  out.Ref();
  return out;
}

// Nested scopes must close in reverse order.
StringPool::Scope::Scope(StringPool& pool) : previous_(current_pool) { current_pool = &pool; }
StringPool::Scope::~Scope() { current_pool = previous_; }

}  // namespace kube
