// A shoot of more than 9,999 photos against the stand-in: the keys grow a fifth
// digit, the manifest reply is over a megabyte, and both sides must read it in
// time proportional to its size.
#include <gtest/gtest.h>

#include "journey_support.hpp"
#include "process/new_shoot.hpp"

namespace {

namespace fs = std::filesystem;

TEST(LargeShoot, TenThousandAndTwoPhotosReachFiveDigitKeys) {
  journey::Scene scene;
  testing_support::StandIn service;
  const std::string token = service.sign_up_user();
  const fs::path folder = scene.scratch.path() / "shoot";
  // One small photo copied under many names keeps the set-up quick; each copy
  // is still decoded, encoded, packed and checked by the service on its own.
  const fs::path model = scene.scratch.path() / "model.jpg";
  journey::make_photo(model, 24, 16, 7);
  fs::create_directories(folder);
  constexpr int kPhotos = 10'002;
  for (int i = 1; i <= kPhotos; ++i) fs::copy_file(model, folder / fmt::format("IMG_{:05}.jpg", i));

  api::ProcessOptions o;
  o.folder = folder.string();
  o.title = "Big wedding";
  o.photographer = "Sato";
  o.api_base = service.base();
  o.token = token;
  o.max_edge = 200;
  o.quality = 85;
  journey::EventLog log;
  auto result = process::process_project(o, log.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->photo_count, static_cast<std::uint32_t>(kPhotos));
  EXPECT_TRUE(result->failed.empty());

  auto client = api::client().value();
  for (const std::string key : {"p/10000.jpg", "t/10002.jpg", "p/0001.jpg"}) {
    auto bytes = api::fetch_file(*client, service.base(), token, result->project_id, key);
    ASSERT_TRUE(bytes) << key << ": " << bytes.error();
    EXPECT_TRUE(bytes->starts_with("\xFF\xD8")) << key;
  }
  auto listed = api::list_projects(service.base(), token);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
}

}  // namespace
