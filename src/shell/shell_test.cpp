/*
 * Checks how accelerator texts turn into GTK's notation, first against a table of accepted and
 * refused spellings, then over the default accelerators of the predefined items.
 */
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
    // An item without a default gives an empty text, which the translator also answers with an
    // empty one, so it is skipped.
    if (!accel.empty()) {
      EXPECT_NE(shell::gtk_accelerator(accel), "") << accel;
    }
  }
}

}  // namespace
