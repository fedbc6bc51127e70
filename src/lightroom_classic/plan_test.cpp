// The delivery plan: the comparison on answers in memory, and the wait for the
// plug-in's list answer on the test host's virtual clock.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "lightroom_classic/host_for_test.hpp"
#include "lightroom_classic/lightroom_classic.hpp"

namespace lightroom_classic {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeHome;
using testing_support::parse;
using testing_support::read_file;
using testing_support::TestHost;
using testing_support::write_file;

// An edit time of 0 lies before every delivery in these tests, so a photo built with the defaults
// counts as unedited unless a fingerprint says otherwise.
ClassicPhoto photo(std::string uuid, std::string name, std::int64_t edited_at = 0,
                   std::optional<std::string> fingerprint = std::nullopt, bool available = true) {
  return {std::move(uuid), std::move(name), edited_at, std::move(fingerprint), available};
}

// Deliveries as the service lists them, all at 2024-05-01T00:00:00Z (1714521600).
json::Value deliveries_of(const std::vector<std::string>& names) {
  json::Value list = json::Value::array();
  for (const auto& n : names) list.push_back({{"original_filename", n}, {"created_at", "2024-05-01T00:00:00Z"}});
  return {{"deliveries", list}};
}
constexpr std::int64_t kDeliveredAt = 1714521600;

TEST(ClassicPlanTimes, Rfc3339AsUnixSeconds) {
  // 01:20:30 is 4830 s after midnight: 1714521600 + 4830 = 1714526430. The first five rows write
  // this moment in different ways; 10:20:30 at +09:00 loses nine hours, 20:20:30 at -05:00 gains
  // five and moves to the next day. A fraction is cut off, not rounded. Among the rows without a
  // value are texts that lack the offset or the seconds, name a day or hour that does not exist,
  // or carry a trailing space.
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2024-05-01T10:20:30.5+09:00", 1714526430},
      {"2024-05-01T01:20:30Z", 1714526430},
      {"2024-05-01t01:20:30z", 1714526430},
      {"2024-05-01 01:20:30.999999999Z", 1714526430},
      {"2024-04-30T20:20:30-05:00", 1714526430},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-05-01T01:20:30", std::nullopt},
      {"2024-05-01T01:20Z", std::nullopt},
      {"2024-05-01T01:20:30.Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T01:20:30+0900", std::nullopt},
      {"2024-05-01T01:20:30Z ", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.seconds) << c.text;
}

TEST(ClassicPlanTimes, DeliveredTimesByStemLaterItemWins) {
  // Eight items leave three stems: IMG_1.jpg and IMG_1.JPG share one and the second wins, img_1
  // differs by case, and noext is its own stem. An unreadable date, a name that is a number, a
  // missing name and an item that is no object are passed over.
  auto times = map_delivered_times({
      parse(R"({"original_filename":"IMG_1.jpg","created_at":"2024-05-01T00:00:00Z"})"),
      parse(R"({"original_filename":"IMG_1.JPG","created_at":"2024-05-02T00:00:00Z"})"),
      parse(R"({"original_filename":"img_1.jpg","created_at":"2024-05-03T00:00:00Z"})"),
      parse(R"({"original_filename":"noext","created_at":"2024-05-01T00:00:00Z"})"),
      parse(R"({"original_filename":"bad.jpg","created_at":"yesterday"})"),
      parse(R"({"original_filename":7,"created_at":"2024-05-01T00:00:00Z"})"),
      parse(R"({"created_at":"2024-05-01T00:00:00Z"})"),
      parse(R"("IMG_9.jpg")"),
  });
  EXPECT_EQ(times.size(), 3u);
  EXPECT_EQ(times.at("IMG_1"), 1714521600 + 86400);
  EXPECT_EQ(times.at("img_1"), 1714521600 + 2 * 86400);
  EXPECT_EQ(times.at("noext"), 1714521600);
}

TEST(ClassicPlanCompare, EditedByFingerprintElseByTime) {
  // The record is for IMG_1 only, so the IMG_2 rows fall back to the times although they carry a
  // fingerprint. The same happens when the record exists but the photo has none.
  const ClassicDeliveredMap history{{"IMG_1", "f1"}};
  const struct {
    const char* name;
    ClassicPhoto photo;
    bool edited;
  } cases[] = {
      {"same fingerprint, edited later: not edited", photo("u", "IMG_1.CR2", kDeliveredAt + 99, "f1"), false},
      {"other fingerprint, edited before: edited", photo("u", "IMG_1.CR2", 0, "f2"), true},
      {"recorded but no fingerprint now: by time", photo("u", "IMG_1.CR2", kDeliveredAt + 1), true},
      {"recorded but no fingerprint now, same second", photo("u", "IMG_1.CR2", kDeliveredAt), false},
      {"not recorded: by time", photo("u", "IMG_2.CR2", kDeliveredAt + 1, "f9"), true},
      {"not recorded, never edited", photo("u", "IMG_2.CR2", 0, "f9"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_edited_since_delivery(c.photo, kDeliveredAt, history), c.edited) << c.name;
}

// The delivered names go through deliveries_of, so each has the time kDeliveredAt. `history` is on
// disk before the comparison and `history_after` is what must be there when it ends.
struct CompareCase {
  const char* name;
  std::vector<const char*> selections;
  std::vector<ClassicPhoto> photos;
  std::vector<std::string> delivered;
  ClassicDeliveredMap history;
  // Filled by position: source, send, the new, edited and delivered counts, missing, extra,
  // unavailable, has_selection.
  ClassicPlan plan;
  ClassicDeliveredMap history_after;
};

TEST(ClassicPlanCompare, TableOfCatalogueAgainstSelectionAndDeliveries) {
  // In the last row B and b are different stems, so B is missing although b.CR2 is in the
  // catalogue; OLD is left out because it was delivered. b.CR2 and A.CR2 have no file and are
  // therefore only unavailable, not extra. In the row before it, IMG_2 was edited 5 s after its
  // delivery, so it does not count as delivered and ends up unavailable.
  const CompareCase cases[] = {
      {"no kept photo: every new available photo is sent",
       {R"({"photos":[{"original_filename":"IMG_1.jpg","status":"reject"}]})"},
       {photo("u1", "IMG_1.CR2"), photo("u2", "IMG_2.CR2"), photo("u3", "IMG_3.CR2", 0, std::nullopt, false)},
       {},
       {},
       {"collection", {"u1", "u2"}, 2, 0, 0, {}, {}, {"IMG_3.CR2"}, false},
       {}},
      {"two selections keeping one name, RAW and JPEG one stem, lower case another",
       {R"({"photos":[{"original_filename":"IMG_0001.JPG","status":"keep"},{"original_filename":"img_0001.jpg","status":"keep"}]})",
        R"({"photos":[{"original_filename":"IMG_0001.JPG","status":"keep"},{"original_filename":"IMG_0001.CR2","status":"keep"}]})"},
       {photo("u1", "IMG_0001.CR2"), photo("u9", "IMG_0009.CR2")},
       {},
       {},
       {"collection", {"u1", "u9"}, 2, 0, 0, {"img_0001"}, {"IMG_0009.CR2"}, {}, true},
       {}},
      {"delivered after its last edit without fingerprint: delivered and adopted",
       {R"({"photos":[{"original_filename":"IMG_1.jpg","status":"keep"}]})"},
       {photo("u1", "IMG_1.CR2", kDeliveredAt - 10, "fp1")},
       {"IMG_1.jpg"},
       {},
       {"collection", {}, 0, 0, 1, {}, {}, {}, true},
       {{"IMG_1", "fp1"}}},
      {"a differing recorded fingerprint is an edit whatever the times",
       {},
       {photo("u1", "IMG_1.CR2", kDeliveredAt - 10, "fp2")},
       {"IMG_1.jpg"},
       {{"IMG_1", "fp1"}},
       {"collection", {"u1"}, 0, 1, 0, {}, {}, {}, false},
       {{"IMG_1", "fp1"}}},
      {"edited after delivery, no record: edited, not adopted",
       {},
       {photo("u1", "IMG_1.CR2", kDeliveredAt + 10, "fp2")},
       {"IMG_1.jpg"},
       {},
       {"collection", {"u1"}, 0, 1, 0, {}, {}, {}, false},
       {}},
      {"delivered, unchanged and its file missing: delivered, not unavailable",
       {},
       {photo("u1", "IMG_1.CR2", 0, "fp1", false), photo("u2", "IMG_2.CR2", kDeliveredAt + 5, std::nullopt, false)},
       {"IMG_1.jpg", "IMG_2.jpg"},
       {{"IMG_1", "fp1"}},
       {"collection", {}, 0, 0, 1, {}, {}, {"IMG_2.CR2"}, false},
       {{"IMG_1", "fp1"}}},
      {"kept and delivered but no longer in the catalogue: not missing; sorted lists",
       {R"({"photos":[{"original_filename":"Z.jpg","status":"keep"},{"original_filename":"OLD.jpg","status":"keep"},{"original_filename":"B.jpg","status":"keep"},{"original_filename":"a.jpg","status":"keep"}]})"},
       {photo("u1", "y.CR2"), photo("u2", "X.CR2"), photo("u3", "b.CR2", 0, std::nullopt, false),
        photo("u4", "A.CR2", 0, std::nullopt, false)},
       {"OLD.jpg"},
       {},
       {"collection", {"u1", "u2"}, 2, 0, 0, {"B", "Z", "a"}, {"X.CR2", "y.CR2"}, {"A.CR2", "b.CR2"}, true},
       {}},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHome home;
    const auto history_path = classic_delivered_path("P1");
    if (!c.history.empty()) write_classic_delivered(*history_path, c.history);
    std::vector<json::Value> selections;
    for (const char* s : c.selections) selections.push_back(parse(s));
    const auto keep = keep_list(selections, std::nullopt);
    ListAnswer answer{"collection", c.photos, std::nullopt};

    EXPECT_EQ(compare_with_catalogue(answer, keep, deliveries_of(c.delivered), history_path), c.plan);
    EXPECT_EQ(read_classic_delivered(*history_path), c.history_after);
    // The record file may exist only if the case began with one or a fingerprint was adopted; a
    // plan that adopts nothing must not create it.
    EXPECT_EQ(fs::exists(*history_path), !c.history.empty() || !c.history_after.empty());
  }
}

TEST(ClassicPlanCompare, ProjectWithoutRecordPathAdoptsNothingOnDisk) {
  FakeHome home;
  ListAnswer answer{"selected", {photo("u1", "IMG_1.CR2", 0, "fp1")}, std::nullopt};
  // The dot in a.b is outside the characters allowed in a record's name, so there is no path: the
  // photo is still counted as delivered by its time, and the fingerprint is adopted in memory
  // only.
  auto plan = compare_with_catalogue(answer, {}, deliveries_of({"IMG_1.jpg"}), classic_delivered_path("a.b"));
  EXPECT_EQ(plan.delivered_count, 1u);
  EXPECT_FALSE(fs::exists(home.data_folder() / "classic-delivered"));
}

TEST(ClassicPlanCompare, DeliveriesThatAreNotAListCountAsNone) {
  ListAnswer answer{"collection", {photo("u1", "IMG_1.CR2")}, std::nullopt};
  // In each of these, looking for a list under deliveries yields nothing: the member is an object,
  // the value is no object, or the member is absent. The photo then counts as new.
  for (const char* d : {R"({"deliveries":{"IMG_1.jpg":1}})", "[]", "null", "{}"}) {
    EXPECT_EQ(compare_with_catalogue(answer, {}, parse(d), std::nullopt).new_count, 1u) << d;
  }
}

TEST(ClassicPlanCompare, PlanJsonKeepsItsOrder) {
  ClassicPlan plan{"collection", {"u1"}, 1, 0, 2, {"M"}, {"E.CR2"}, {"U.CR2"}, true};
  EXPECT_EQ(json::compact(serialize_plan(plan)),
            R"({"source":"collection","send":["u1"],"new_count":1,"edited_count":0,"delivered_count":2,)"
            R"("missing":["M"],"extra":["E.CR2"],"unavailable":["U.CR2"],"has_selection":true})");
}

// The wait: a host with Classic installed, and a plug-in played by the sleep hook.
class ClassicPlanWait : public ::testing::Test {
 protected:
  ClassicPlanWait() { host_.install_classic(); }

  // The id of the list request waiting in requests/, or "".
  std::string waiting_request() const {
    // With an error code, a requests folder that does not exist gives an empty walk instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(host_.plugin() / "requests", ec)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".list.json")) return name.substr(0, name.size() - 10);
    }
    return "";
  }
  // Writes the answer at the given virtual time (after the request appeared),
  // taking the request away as the plug-in does unless told to leave it.
  void answer_at(std::chrono::milliseconds at, std::string body, bool take_request = true) {
    // The time is measured on the host's clock, which runs on across several plans of one test, so
    // a later plan can get its answer at its first sleep. The hook clears itself after one answer,
    // and an existing answer file is not overwritten.
    host_.on_sleep = [this, at, body = std::move(body), take_request](TestHost& h) {
      const std::string id = waiting_request();
      if (h.elapsed() < at || id.empty()) return;
      if (take_request) fs::remove(h.plugin() / "requests" / (id + ".list.json"));
      if (!fs::exists(answer_path(id))) write_file(answer_path(id), body);
      answered_id_ = id;
      h.on_sleep = nullptr;
    };
  }
  fs::path answer_path(const std::string& id) const { return host_.plugin() / "answers" / (id + ".list.json"); }

  Result<ClassicPlan> plan() {
    // One kept photo, no deliveries and no source folder: captured_at in the request is null and
    // nothing can count as delivered.
    return plan_delivery(host_, "P1", "Wedding",
                         {parse(R"({"photos":[{"original_filename":"IMG_1.jpg","status":"keep"}]})")}, "2024-05-01",
                         std::nullopt, deliveries_of({}));
  }

  FakeHome home_;
  TestHost host_;
  std::string answered_id_;
};

TEST_F(ClassicPlanWait, AnswerArrivesAndIsConsumed) {
  host_.running = true;
  std::string request_text;
  // The request is read while the URL is being opened, which proves that it was written before;
  // later the played plug-in has taken it away.
  host_.on_open = [&](TestHost&) {
    request_text = read_file(host_.plugin() / "requests" / (waiting_request() + ".list.json"));
  };
  answer_at(5s, R"({"source":"collection","photos":[{"uuid":"u1","name":"IMG_1.CR2","extra":1}],"more":true})");
  auto p = plan();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->send, std::vector<std::string>{"u1"});
  EXPECT_EQ(p->source, "collection");
  EXPECT_EQ(host_.urls, std::vector<std::string>{"lightroom://jp.moravend.lightroom/deliver"});
  // The keys come sorted at every level. Doubled braces are single ones after formatting, and the
  // id is the one found in the file name.
  EXPECT_EQ(
      request_text,
      fmt::format(R"({{"at":1714526430,"id":"{}","keep":[{{"captured_at":null,"original_filename":"IMG_1.jpg"}}],)"
                  R"("kind":"list","shot_on":"2024-05-01","title":"Wedding"}})",
                  answered_id_));
  EXPECT_FALSE(fs::exists(answer_path(answered_id_)));
  EXPECT_TRUE(fs::exists(host_.plugin() / "Info.lua")) << "the plan installs the plug-in";
}

TEST_F(ClassicPlanWait, LimitsAndTextsWithoutAnAnswer) {
  const struct {
    bool running;
    std::chrono::seconds limit;
    const char* text;
  } cases[] = {
      {true, 30s, "Adobe Lightroom Classic から返事がありません。開き直してから、もう一度押してください"},
      {false, 180s, "Adobe Lightroom Classic を開いてから、もう一度押してください"},
  };
  // Both cases share one host, so each wait is measured from its own start. The end is noticed
  // after a 300 ms sleep, so the wait may pass the limit a little; 400 ms leaves room for that.
  for (const auto& c : cases) {
    host_.running = c.running;
    const auto start = host_.elapsed();
    auto p = plan();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.text);
    const auto waited = host_.elapsed() - start;
    EXPECT_GE(waited, c.limit);
    EXPECT_LT(waited, c.limit + 400ms);
    EXPECT_EQ(waiting_request(), "") << "the request is removed";
  }
  EXPECT_EQ(host_.started.size(), 1u) << "a closed Classic is started";
}

TEST_F(ClassicPlanWait, RestartMarkerEndsTheWaitAtTheNextPoll) {
  host_.running = true;
  write_file(host_.plugin() / "needs-restart", "");  // an old marker is removed before the request
  host_.on_open = [](TestHost& h) { EXPECT_FALSE(fs::exists(h.plugin() / "needs-restart")); };
  // The marker appears at the first sleep at or after 2 s and is seen at the top of the next
  // round, so at most one 300 ms sleep passes beyond the 2 s.
  host_.on_sleep = [](TestHost& h) {
    if (h.elapsed() >= 2s) write_file(h.plugin() / "needs-restart", "");
  };
  auto p = plan();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Adobe Lightroom Classic を開き直してから、もう一度押してください");
  EXPECT_LT(host_.elapsed(), 2s + 301ms);
  EXPECT_FALSE(fs::exists(host_.plugin() / "needs-restart"));
  EXPECT_EQ(waiting_request(), "");
}

TEST_F(ClassicPlanWait, ErrorAnswersFail) {
  // The first body has neither source nor photos and still reads, since the record requires
  // neither; in the second the error outweighs the empty list.
  for (const char* body :
       {R"({"error":"catalog busy"})", R"({"source":"collection","photos":[],"error":"catalog busy"})"}) {
    answer_at(1s, body);
    auto p = plan();
    ASSERT_FALSE(p) << body;
    EXPECT_EQ(p.error(), "Adobe Lightroom Classic で写真を探せませんでした: catalog busy");
    EXPECT_FALSE(fs::exists(answer_path(answered_id_)));
  }
}

TEST_F(ClassicPlanWait, AnswerThatNeverReadsIsLeftAndTheWaitTimesOut) {
  host_.running = true;
  // None of these reads as a list answer: the photo lacks its required uuid, a second document
  // follows the first, a byte is not valid UTF-8, an edit time has a fraction, and the text breaks
  // off.
  const char* bodies[] = {
      R"({"source":"collection","photos":[{"name":"IMG_1.CR2"}]})",
      R"({"source":"collection","photos":[]} {})",
      "{\"source\":\"\xff\",\"photos\":[]}",
      R"({"source":"collection","photos":[{"uuid":"u1","name":"IMG_1.CR2","edited_at":1.5}]})",
      R"({"source":"collection","photos":[)",
  };
  for (const char* body : bodies) {
    // The request is left in place, so its absence afterwards shows that the timed-out wait
    // removed it.
    answer_at(1s, body, false);
    auto p = plan();
    ASSERT_FALSE(p) << body;
    EXPECT_EQ(p.error(), "Adobe Lightroom Classic から返事がありません。開き直してから、もう一度押してください");
    EXPECT_EQ(read_file(answer_path(answered_id_)), body) << "left as it was";
    EXPECT_EQ(waiting_request(), "");
  }
}

TEST_F(ClassicPlanWait, FailuresBeforeTheWait) {
  // A file where the requests folder belongs.
  ASSERT_TRUE(install_plugin(host_.root()));
  // A plain file at this path keeps the request from being written, and the plan must stop before
  // any URL is opened or program started.
  write_file(host_.plugin() / "requests", "");
  auto blocked = plan();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Adobe Lightroom Classic に頼めません: ")) << blocked.error();
  EXPECT_TRUE(host_.urls.empty() && host_.started.empty());
  fs::remove(host_.plugin() / "requests");

  host_.open_error = "xdg-open exited with status 4";
  host_.running = true;
  auto p = plan();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Adobe Lightroom Classic を開けません: xdg-open exited with status 4");
  EXPECT_EQ(host_.sleeps, 0);

  // Without a settings root the plan ends at its first step, so the open error still set above is
  // never reached.
  host_.config.reset();
  p = plan();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Adobe Lightroom Classic の設定フォルダが分かりません");
}

}  // namespace
}  // namespace lightroom_classic
