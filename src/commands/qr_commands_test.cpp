// The two QR commands called as the UI calls them.
#include <gtest/gtest.h>

#include "commands/handlers.hpp"
#include "qr/qr.hpp"
#include "support/testing.hpp"

namespace commands {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kLink = "https://moravend.example/s/Qr7k2";
// Long enough for rendering to fail with "data too long", which gives both commands an error that
// does not come from their arguments.
const std::string kTooLong(1274, 'a');

class QrCommands : public ::testing::Test {
 protected:
  // Calls by command name, so that the argument errors and the JSON answers are those the UI would
  // get.
  Answer run(std::string_view name, json::Value args) { return call(name, std::move(args), app); }
  HeadlessApp app;
  TempDir dir;
};

TEST_F(QrCommands, SavedFileHoldsTheBytesOfTheShownPicture) {
  auto shown = run("qr_png", {{"url", kLink}});
  ASSERT_TRUE(shown) << shown.error();
  // The picture decoded from the data URL is the reference for both saved files, so the two
  // commands must render the same bytes for one link.
  const std::string png = testing_support::data_url_bytes(*shown, "image/png");
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));

  // A new file, and an existing longer file whose whole content is replaced.
  const auto fresh = dir / "qr.png";
  const auto existing = dir / "old.png";
  // The old content is longer than the picture, so a write that did not cut the file would leave a
  // tail of x behind and fail the comparison.
  write_file(existing, std::string(200000, 'x'));
  for (const auto& path : {fresh, existing}) {
    auto saved = run("save_qr_png", {{"url", kLink}, {"path", path.string()}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "null");
    EXPECT_EQ(read_file(path), png) << path;
  }
}

TEST_F(QrCommands, FailuresLeaveNothingWritten) {
  const auto existing = dir / "keep.png";
  // Several failing cases below name this file. Its content is compared once, after all of them
  // have run.
  write_file(existing, "before");
  struct Case {
    std::string name;
    json::Value args;
    std::string error;  // the text, or its beginning when it ends in "…"
  } cases[] = {
      {"qr_png", {{"url", kTooLong}}, "QR を作れませんでした: data too long"},
      {"save_qr_png", {{"url", kTooLong}, {"path", existing.string()}}, "QR を作れませんでした: data too long"},
      {"save_qr_png",
       {{"url", kLink}, {"path", (dir / "missing" / "qr.png").string()}},
       "保存できませんでした: No such file or directory (os error 2)"},
      {"save_qr_png",
       {{"url", kLink}, {"path", dir.path().string()}},
       "保存できませんでした: Is a directory (os error 21)"},
      {"qr_png", json::Value::object(), "invalid args `url` for command `qr_png`: …"},
      {"qr_png", {{"url", 7}}, "invalid args `url` for command `qr_png`: …"},
      {"save_qr_png", {{"path", existing.string()}}, "invalid args `url` for command `save_qr_png`: …"},
      {"save_qr_png", {{"url", kLink}}, "invalid args `path` for command `save_qr_png`: …"},
      {"save_qr_png", {{"url", kLink}, {"path", nullptr}}, "invalid args `path` for command `save_qr_png`: …"},
  };
  for (const auto& c : cases) {
    auto answer = run(c.name, c.args);
    ASSERT_FALSE(answer) << c.name << " " << c.args.dump();
    // The ellipsis takes three bytes in UTF-8, so its size is measured instead of taking off one
    // character. What stays is the text up to the blank after the colon.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(answer.error().starts_with(c.error.substr(0, c.error.size() - std::string_view("…").size())))
          << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // The link that is too long was to be saved here. Its content survives because rendering comes
  // before the file is opened.
  EXPECT_EQ(read_file(existing), "before");
  // The save into a missing folder must not create that folder on the way to its error.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace commands
