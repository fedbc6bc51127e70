#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace {

TEST(Accelerators, InGtkNotation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CmdOrCtrl+R", "<Control>r"},
      {"Ctrl+Alt+H", "<Control><Alt>h"},
      {"Alt+F4", "<Alt>F4"},
      {"Shift+F12", "<Shift>F12"},
      {"Ctrl+1", "<Control>1"},
      {"F24", "F24"},
      {"", ""},
      {"Ctrl+", ""},
      {"Ctrl+Hyper+R", ""},
      {"Ctrl+F25", ""},
      {"Ctrl+F0", ""},
      {"Ctrl+RR", ""},
      {"Ctrl+é", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk_accelerator(c.in), c.out) << c.in;
  // Every predefined item's own accelerator is one GTK understands.
  for (int k = 0; k <= static_cast<int>(shell::Predefined::close_window); ++k) {
    auto accel = shell::default_accelerator(static_cast<shell::Predefined>(k));
    if (!accel.empty()) {
      EXPECT_NE(shell::gtk_accelerator(accel), "") << accel;
    }
  }
}

TEST(Versions, SemanticVersionText) {
  auto v = shell::parse_version("0.1.24");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::tuple(v->major, v->minor, v->patch), std::tuple(0u, 1u, 24u));
  EXPECT_TRUE(v->pre.empty() && v->build.empty());
  auto full = shell::parse_version("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1..3", "-1.2.3",
                          "1.2.3+", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(shell::parse_version(bad)) << bad;
  }
}

}  // namespace
