/*
 * Checks which folder reaches the opener and that a missing or unmakeable folder stops before it.
 * The fixture passes a lambda that notes the path and can answer with a chosen error. Tests then
 * compare the result with the noted paths and with what exists on disk.
 */
#include <gtest/gtest.h>

#include "deliver/deliver_internal.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;

// Records what would have been shown instead of starting a file manager.
class OpenFolderTest : public ::testing::Test {
 protected:
  std::expected<void, std::string> open(std::string_view project_id, const std::optional<std::string>& folder) {
    return deliver::open_folder(project_id, "Shoot", folder,
                                [this](const fs::path& p) -> std::expected<void, std::string> {
                                  // Noted before the error is considered, so a failing opener
                                  // still leaves its path.
                                  opened.push_back(p);
                                  if (opener_error) return std::unexpected(*opener_error);
                                  return {};
                                });
  }

  testing_support::FakeHome home;
  std::vector<fs::path> opened;
  std::optional<std::string> opener_error;
};

TEST_F(OpenFolderTest, CreatesAndShowsTheKeptFolder) {
  ASSERT_TRUE(open("p1", std::nullopt));
  const fs::path kept = home.pictures_folder() / "moravend" / "Shoot";
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_EQ(opened, (std::vector<fs::path>{kept}));
}

TEST_F(OpenFolderTest, GivenFolderIsNeverCreated) {
  const fs::path missing = home.home() / "missing";
  auto r = open("p1", missing.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "フォルダが見つかりません");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(opened.empty());

  // This folder exists, so the call gets as far as the opener, whose message must come back word
  // for word.
  opener_error = "フォルダを開けません: No such file or directory (os error 2)";
  r = open("p1", home.home().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *opener_error);
}

TEST_F(OpenFolderTest, KeptFolderThatCannotBeMade) {
  // A regular file where a parent directory belongs makes the creation fail.
  testing_support::write_file(home.pictures_folder() / "moravend", "a file");
  auto r = open("p1", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "フォルダを作れません: Not a directory (os error 20)");
}

}  // namespace
