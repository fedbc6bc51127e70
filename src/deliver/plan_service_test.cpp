#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "deliver/deliver_internal.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// The plan against the stand-in: a photographer, a project, clients choosing.
class PlanServiceTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the service runs before the token is asked
  // for, and the token exists before the project needs it.
  PlanServiceTest() : token(service.sign_up_user()), project(service.create_project(token, "Wedding")) {
    deliver::reset_plan_state();
  }
  // Cache and listings outlive a test because they belong to the process, hence the reset on both
  // sides.
  ~PlanServiceTest() override { deliver::reset_plan_state(); }

  void choose(const std::string& selector, const json::Value& photos) {
    service.control("POST", "/_control/projects/" + project + "/choose", {{"selector", selector}, {"photos", photos}});
  }

  // The original name sent in the header is the one the deliveries list later gives back, and from
  // which the plan takes the delivered stem.
  void deliver_photo(const std::string& key, const std::string& original) {
    httplib::Client c(service.base());
    httplib::Headers headers{
        {"authorization", "Bearer " + token}, {"x-original-filename", original}, {"x-width", "1"}, {"x-height", "1"}};
    auto r =
        c.Put(fmt::format("/api/projects/{}/delivery/{}", project, key), headers, "\xFF\xD8xx\xFF\xD9", "image/jpeg");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }

  int service_calls(std::string_view suffix) {
    int n = 0;
    for (const auto& entry : service.requests()) {
      // Matching the end of the path counts calls without spelling out the project.
      if (entry["path"].get<std::string>().ends_with(suffix)) ++n;
    }
    return n;
  }

  std::expected<deliver::FolderPlan, std::string> plan(bool refresh = false) {
    return deliver::plan_folder(service.base(), token, project, "Wedding", std::nullopt, refresh, clock);
  }

  testing_support::FakeHome home;
  testing_support::StandIn service;
  std::string token;
  std::string project;
  std::atomic<long long> mono_s{5000};
  // No wall clock is given, so the plan falls back to the system's; only the cache age is under
  // the test's control.
  deliver::PlanClock clock{nullptr, [this] { return steady_clock::time_point(seconds(mono_s.load())); }};
};

TEST_F(PlanServiceTest, FetchAllSelectionsDefaultFirst) {
  auto none = deliver::fetch_all_selections(service.base(), token, project);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty()) << "no selection yet is not an error";

  choose("Aiko", json::Value::array({{{"original_filename", "A.jpg"}, {"status", "keep"}}}));
  choose("Ben", json::Value::array({{{"original_filename", "B.jpg"}, {"status", "keep"}}}));
  auto all = deliver::fetch_all_selections(service.base(), token, project);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  // Ben chose last, so his photo comes before Aiko's.
  EXPECT_EQ(deliver::selection_keep_names(*all), (std::vector<std::string>{"B.jpg", "A.jpg"}))
      << "the latest selection is the default one";

  // Unlike a project without selections, a failing request must surface as an error.
  service.fault({{"path", "/api/projects/" + project + "/selection"}, {"status", 500}});
  auto failed = deliver::fetch_all_selections(service.base(), token, project);
  ASSERT_FALSE(failed);
}

TEST_F(PlanServiceTest, PlanUsesCachedServiceDataForSixHundredSeconds) {
  choose("Aiko", json::Value::array({{{"original_filename", "IMG_1.jpg"}, {"status", "keep"}},
                                     {{"original_filename", "IMG_2.jpg"}, {"status", "keep"}}}));
  deliver_photo("0001.jpg", "IMG_1.jpg");
  // Forgets the setup traffic, so the counts below start from the plans alone.
  service.clear_requests();

  auto first = plan();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->is_shoot_folder);
  EXPECT_TRUE(first->has_selection);
  EXPECT_EQ(first->missing, (std::vector<std::string>{"IMG_2.jpg"}));
  EXPECT_EQ(service_calls("/deliveries"), 1);

  // The delivery of IMG_2 is not seen while the cached data is young enough.
  deliver_photo("0002.jpg", "IMG_2.jpg");
  // One second short of the limit: the old answer is repeated and no request is made.
  mono_s += 599;
  auto cached = plan();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->missing, (std::vector<std::string>{"IMG_2.jpg"}));
  EXPECT_EQ(service_calls("/deliveries"), 1);

  // Exactly 600 seconds now, which is expired, so the second delivery is finally seen.
  mono_s += 1;
  auto expired = plan();
  ASSERT_TRUE(expired);
  EXPECT_TRUE(expired->missing.empty());
  EXPECT_EQ(service_calls("/deliveries"), 2);

  // The clock has not moved and the entry is fresh, so only the refresh flag can cause this third
  // call.
  auto refreshed = plan(true);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(service_calls("/deliveries"), 3);

  service.fault({{"path", "/api/projects/" + project + "/deliveries"}, {"status", 500}});
  // Without refresh the cached entry would answer and the fault would not be met.
  auto failed = plan(true);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("500"), std::string::npos) << failed.error();
}

}  // namespace
