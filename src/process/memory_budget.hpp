// The memory that the workers of one compression run may take for photos at
// once. A worker reserves what a photo will need before it allocates, and the
// reservation goes with the decoded photo until its files are written. When
// the budget is spent, workers wait their turn (first come, first served); a
// photo larger than the whole budget waits until it can run alone.
//
// No worker that holds a reservation ever waits: it may grow its reservation
// only when the memory is free at once, and otherwise gives everything back
// before it waits again. So two workers can never wait for each other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace process {

class MemoryBudget;

// Bytes held from a budget until the reservation is released or destroyed.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation();

  std::uint64_t bytes() const { return bytes_; }

  // Makes the reservation `bytes` without waiting: a smaller one always; a
  // larger one when the budget has room for the difference or nothing else is
  // reserved. False leaves the reservation as it was.
  bool try_resize(std::uint64_t bytes);

  // Gives the bytes back.
  void release();

 private:
  friend class MemoryBudget;
  MemoryReservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}

  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t capacity) : capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until every earlier caller was served and `bytes` fit beside what
  // is reserved (or nothing is reserved), then reserves them.
  // REQUIRES: the calling thread holds no reservation of this budget.
  MemoryReservation reserve(std::uint64_t bytes);

  std::uint64_t capacity() const { return capacity_; }

 private:
  friend class MemoryReservation;
  bool try_grow(std::uint64_t held, std::uint64_t wanted);
  void give_back(std::uint64_t bytes);
  // REQUIRES: mutex_ held.
  bool fits(std::uint64_t others, std::uint64_t bytes) const;

  const std::uint64_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;       // guarded by mutex_
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;      // guarded by mutex_
};

// The budget of one compression run (a new shoot or a delivery): the photos
// that its workers decode, resize and encode at the same time share it. About
// a dozen 24-megapixel photos fit in it at once.
inline constexpr std::uint64_t kRunMemoryBudget = std::uint64_t{1} << 30;

}  // namespace process
