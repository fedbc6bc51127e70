#include "process/memory_budget.hpp"

#include <gtest/gtest.h>

#include "process/images_for_test.hpp"
#include "process/process_internal.hpp"
#include "support/testing.hpp"

namespace {

// A worker holding a reservation never waits: it grows only into memory that
// is free at once, or past the budget when nothing else is reserved.
TEST(MemoryBudget, ReservationsGrowWithoutWaiting) {
  struct Case {
    const char* name;
    std::uint64_t others, mine, wanted;
    bool granted;
  } cases[] = {
      {"into free room", 60, 10, 40, true},
      {"past the budget beside others", 60, 10, 41, false},
      {"past the budget alone", 0, 10, 500, true},
      {"smaller", 60, 30, 5, true},
  };
  for (const auto& c : cases) {
    process::MemoryBudget budget(100);
    process::MemoryReservation others = budget.reserve(c.others);
    process::MemoryReservation mine = budget.reserve(c.mine);
    EXPECT_EQ(mine.try_resize(c.wanted), c.granted) << c.name;
    EXPECT_EQ(mine.bytes(), c.granted ? c.wanted : c.mine) << c.name;
  }
  // Nothing else reserved: a request larger than the whole budget is granted.
  process::MemoryBudget budget(100);
  EXPECT_EQ(budget.reserve(500).bytes(), 500u);
}

// A photo that needs more than the whole budget is still made, alone.
TEST(MemoryBudget, PhotoLargerThanTheBudgetIsMadeAlone) {
  testing_support::TempDir dir;
  testing_support::write_ppm(dir / "p.ppm", 640, 480, testing_support::gradient_pixels(640, 480));
  testing_support::convert({(dir / "p.ppm").string(), (dir / "p.jpg").string()});
  process::MemoryBudget budget(1);
  auto files =
      process::write_two_outputs(dir / "p.jpg", {320, 85, dir / "main.jpg"}, {80, 70, dir / "thumb.jpg"}, budget);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->main.width, 320u);
  EXPECT_EQ(files->thumb.width, 80u);
}

}  // namespace
