// The QR commands through the test bridge, as the web UI reaches them: the
// saved file is the picture the page showed, and a scanner reads the link.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>

#include "support/bridge.hpp"
#include "support/testing.hpp"

namespace {

TEST(QrBridge, ShownAndSavedPictureCarryTheLink) {
  testing_support::FakeHome home;
  testing_support::TempDir dir;
  testing_support::Bridge bridge;
  const std::string link = "https://moravend.example/s/Br1dge";

  const auto shown = bridge.invoke("qr_png", {{"url", link}});
  ASSERT_TRUE(shown.contains("ok")) << shown.dump();
  const std::string url = shown["ok"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  const std::string b64 = url.substr(prefix.size());
  std::string png(b64.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), b64.data(), b64.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  png.resize(length);

  const auto path = dir / "share.png";
  EXPECT_EQ(bridge.invoke("save_qr_png", {{"url", link}, {"path", path.string()}}), json::Value({{"ok", nullptr}}));
  EXPECT_EQ(testing_support::read_file(path), png);

  const std::string command = "zbarimg --raw -q -Sbinary '" + path.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string read_back;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) read_back.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(read_back, link);

  EXPECT_EQ(bridge.invoke("save_qr_png", {{"url", std::string(1274, 'a')}, {"path", path.string()}}),
            json::Value({{"err", "QR を作れませんでした: data too long"}}));
  EXPECT_EQ(testing_support::read_file(path), png);
}

}  // namespace
