/*
 * With PATH naming a folder without xdg-open, open_folder must report its own prefix plus the
 * ENOENT text.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace {

TEST(FolderOpener, StartFailureIsReported) {
  testing_support::ScopedEnv env;
  env.set("PATH", "/nonexistent");
  auto r = platform::open_folder("/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "フォルダを開けません: No such file or directory (os error 2)");
}

}  // namespace
