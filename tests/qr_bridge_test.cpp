// The QR commands through the test bridge, as the web UI reaches them: the
// saved file is the picture the page showed, and a scanner reads the link.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/bridge.hpp"
#include "support/testing.hpp"

namespace {

// Standard output of a shell command line, and whether it exited with 0.
std::pair<std::string, bool> output_of(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {"", false};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return {out, ::pclose(p) == 0};
}

TEST(QrBridge, ShownAndSavedPictureCarryTheLink) {
  testing_support::FakeHome home;
  testing_support::TempDir dir;
  testing_support::Bridge bridge;
  const std::string link = "https://moravend.example/s/Br1dge";
  const auto path = dir / "share.png";

  const auto shown = bridge.invoke("qr_png", {{"url", link}});
  ASSERT_TRUE(shown.contains("ok")) << shown.dump();
  EXPECT_EQ(bridge.invoke("save_qr_png", {{"url", link}, {"path", path.string()}}), json::Value({{"ok", nullptr}}));
  const auto saved_base64 = output_of("base64 -w0 '" + path.string() + "'");
  ASSERT_TRUE(saved_base64.second);
  EXPECT_EQ(shown["ok"], "data:image/png;base64," + saved_base64.first);
  EXPECT_EQ(output_of("zbarimg --raw -q -Sbinary '" + path.string() + "'"), std::pair(link, true));

  const std::string before = testing_support::read_file(path);
  EXPECT_EQ(bridge.invoke("save_qr_png", {{"url", std::string(1274, 'a')}, {"path", path.string()}}),
            json::Value({{"err", "QR を作れませんでした: data too long"}}));
  EXPECT_EQ(testing_support::read_file(path), before);
}

}  // namespace
