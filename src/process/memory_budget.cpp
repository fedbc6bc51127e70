/*
 * Shares a byte budget between threads. MemoryBudget::reserve blocks until a request fits and
 * returns a MemoryReservation, which gives its bytes back on release or destruction and wakes the
 * waiters. Moving a reservation empties the source, so the bytes are returned once.
 */
#include "process/memory_budget.hpp"

#include <utility>

namespace process {

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryReservation::~MemoryReservation() { release(); }

bool MemoryReservation::try_resize(std::uint64_t bytes) {
  if (budget_ == nullptr) return false;
  if (bytes < bytes_) {
    budget_->give_back(bytes_ - bytes);
  } else if (bytes > bytes_ && !budget_->try_grow(bytes_, bytes)) {
    return false;
  }
  bytes_ = bytes;
  return true;
}

void MemoryReservation::release() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

// An oversized request is granted when nobody else holds bytes, so it cannot wait forever. With
// capacity 100 and 60 held, 40 fits and 41 does not.
bool MemoryBudget::fits(std::uint64_t others, std::uint64_t bytes) const {
  return others == 0 || (others <= capacity_ && bytes <= capacity_ - others);
}

MemoryReservation MemoryBudget::reserve(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // Tickets keep arrival order: a small request waits behind a large one.
  changed_.wait(lock, [&] { return serving_ == ticket && fits(in_use_, bytes); });
  ++serving_;
  in_use_ += bytes;
  // The next in line may fit as well.
  changed_.notify_all();
  return MemoryReservation(this, bytes);
}

bool MemoryBudget::try_grow(std::uint64_t held, std::uint64_t wanted) {
  std::lock_guard lock(mutex_);
  // The caller's own bytes are not counted against it.
  if (!fits(in_use_ - held, wanted)) return false;
  in_use_ += wanted - held;
  return true;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
  }
  changed_.notify_all();
}

}  // namespace process
