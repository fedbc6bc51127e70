// The updater against the stand-in service: what a check makes of each
// manifest, the downloaded slot across preparations and installations, faults
// on the wire, and preparations that meet.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/standin.hpp"
#include "support/testing.hpp"
#include "updates/signing_for_test.hpp"
#include "updates/updater_internal.hpp"

namespace updates {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::StandIn;
using testing_support::TempDir;
using Prepared = Result<std::optional<UpdateInfo>>;

// Runs one preparation to its end, its steps on threads of their own as the
// command runtime would run them.
Prepared prepare_now(Updates& updates) {
  // A std::promise cannot be copied but a std::function must be, so the callback holds it through
  // a shared_ptr. That also keeps the promise alive while the detached thread is still leaving
  // set_value after get has returned.
  auto answer = std::make_shared<std::promise<Prepared>>();
  auto future = answer->get_future();
  prepare(
      updates, [](std::function<void()> job) { std::thread(std::move(job)).detach(); },
      [answer](Prepared r) { answer->set_value(std::move(r)); });
  // Blocks until done has been called. prepare drops its permit before that call, so the caller
  // may destroy updates as soon as this returns.
  return future.get();
}

// Flattens the three possible outcomes into one comparable text: "error: " and the message, "null"
// when nothing is offered, or the UpdateInfo's JSON.
std::string outcome_text(const Prepared& p) {
  if (!p) return "error: " + p.error();
  if (!*p) return "null";
  return serialize_update_info(**p);
}

// The signer is made once for the whole suite and shared; the service, the folder, the environment
// and the exit count belong to one test each, so no test sees another's requests or installations.
class ReleaseService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new testing_support::Signer(); }
  static void TearDownTestSuite() {
    delete signer_;
    signer_ = nullptr;
  }

  // The installer script learns from this variable where to write, so it has to be set before an
  // installation starts.
  void SetUp() override { env_.set("MORAVEND_TEST_RECORD", record().string()); }

  std::filesystem::path record() const { return dir_ / "installed"; }

  void put_file(const std::string& name, const std::string& bytes) const {
    httplib::Client client("127.0.0.1", service_.port());
    auto r = client.Put(("/_control/files/" + name).c_str(), bytes, "application/octet-stream");
    // A failed ASSERT leaves only this helper, not the test that called it. r is tested first
    // because a request that got no response has no status to read.
    ASSERT_TRUE(r && r->status == 200) << name;
  }

  std::string file_url(const std::string& name) const { return service_.base() + "/desktop/files/" + name; }

  // The script writes to a .tmp file and renames it, so once the record exists it already holds
  // the whole version line and installed_version cannot read half of it.
  static std::string installer_for(const std::string& version) {
    return "#!/bin/sh\necho " + version +
           " > \"$MORAVEND_TEST_RECORD.tmp\"\nmv \"$MORAVEND_TEST_RECORD.tmp\" \"$MORAVEND_TEST_RECORD\"\n";
  }

  // Serves an installer for version under name, signed with key, and a
  // manifest in the platforms form that offers it.
  void publish(const std::string& version, json::Value notes = nullptr, const char* key = "main",
               std::optional<std::string> name = std::nullopt) {
    // Another file name lets a test offer a version at an address of its own, such as 0.3.0 at
    // gone.run.
    std::string file = name.value_or("moravend-" + version + ".run");
    std::string bytes = installer_for(version);
    put_file(file, bytes);
    // The installer is uploaded before the manifest that names it. The signature covers exactly
    // those bytes, so a body changed on the way or another key must fail verification.
    json::Value manifest = {
        {"version", version},
        {"notes", notes},
        {"pub_date", "2026-12-17T09:00:00Z"},
        {"platforms",
         {{platform_keys()[0], {{"url", file_url(file)}, {"signature", signer_->signature(bytes, key)}}}}}};
    service_.control("POST", "/_control/release", manifest);
  }

  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoint = service_.base() + "/desktop/latest.json";
    s.pubkey = signer_->pubkey();
    s.temp_folder = dir_.path().string();
    // Counting instead of exiting keeps the test process alive, so a successful restart returns
    // here and can be checked. The lambda captures the fixture, which must outlive the updater.
    s.exit = [this] { ++exits_; };
    return s;
  }

  // How often the log shows a GET of path.
  int gets(const std::string& path) const {
    // Counts exact path matches in the service's log, so a test that needs a fresh count clears
    // the log first.
    int n = 0;
    for (const auto& r : service_.requests())
      if (r["method"] == "GET" && r["path"] == path) ++n;
    return n;
  }

  std::string installed_version() const {
    // The installer runs on its own time, so this waits up to 200 times 50 ms, ten seconds. If the
    // record never appears, getline leaves the text empty and the comparison fails.
    for (int i = 0; i < 200 && !std::filesystem::exists(record()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record());
    std::string line;
    std::getline(in, line);
    return line;
  }

  static testing_support::Signer* signer_;
  StandIn service_;
  TempDir dir_;
  testing_support::ScopedEnv env_;
  int exits_ = 0;
};
testing_support::Signer* ReleaseService::signer_ = nullptr;

TEST_F(ReleaseService, CheckReadsEachManifestAsTheProgramMust) {
  // The keys depend on the platform the test is built for, so the expected text is put together
  // from them.
  const std::string keys_missing =
      fmt::format("None of the fallback platforms `{}`, `{}` were found in the response `platforms` object",
                  platform_keys()[0], platform_keys()[1]);
  // No case here goes past check, so nothing is fetched from this address; it only has to come
  // back unchanged.
  const std::string url = "http://127.0.0.1:1/a.run";
  struct Case {
    std::string name;
    json::Value release;   // the manifest (null: none is set)
    json::Value fault;     // on /desktop/latest.json (null: none)
    std::string expected;  // what the check yields, as outcome_text writes it
  };
  // Builds the flat form of a manifest, with url and signature at the top level instead of under
  // platforms.
  auto top = [&](const std::string& version, json::Value notes = nullptr) {
    return json::Value{{"version", version}, {"notes", notes}, {"url", url}, {"signature", "c2ln"}};
  };
  // Offers are weighed against the build's own version, whatever it is.
  const std::string running = MORAVEND_VERSION;
  const auto parsed = parse_version(running);
  ASSERT_TRUE(parsed) << running;
  // Numbers are compared before pre-releases: if the build is 1.2.3, then 1.2.4-rc.1 is newer,
  // while 1.2.3-rc.9 ranks below the release 1.2.3 and is not offered.
  const std::string next_rc = fmt::format("{}.{}.{}-rc.1", parsed->major, parsed->minor, parsed->patch + 1);
  // Rows that expect 0.2.0 to be offered presume a build below that version. The 0.1.0 row also
  // has a top-level url and signature, yet must still fail on the missing platform keys: neither
  // the old version nor the flat fields hide that error.
  const std::vector<Case> cases = {
      {"no release", nullptr, nullptr, "null"},
      {"status 500",
       top("0.2.0"),
       {{"status", 500}, {"body", "oops"}},
       "error: Could not fetch a valid release JSON from the remote"},
      {"status 404", top("0.2.0"), {{"status", 404}}, "error: Could not fetch a valid release JSON from the remote"},
      {"no url",
       {{"version", "0.2.0"}, {"signature", "c2ln"}},
       nullptr,
       "error: the `url` field was not set on the updater response"},
      {"no signature",
       {{"version", "0.2.0"}, {"url", url}},
       nullptr,
       "error: the `signature` field was not set on the updater response"},
      {"no version",
       {{"url", url}, {"signature", "c2ln"}},
       nullptr,
       "error: the `version` field was not set on the updater response"},
      {"bad pub_date",
       {{"version", "0.2.0"}, {"url", url}, {"signature", "c2ln"}, {"pub_date", "yesterday"}},
       nullptr,
       "error: invalid value for `pub_date`: input is not a valid RFC 3339 date"},
      {"platforms without our keys",
       {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}},
       nullptr,
       "error: " + keys_missing},
      {"platforms without our keys, old version",
       {{"version", "0.1.0"},
        {"url", url},
        {"signature", "c2ln"},
        {"platforms", {{"darwin-aarch64", {{"url", url}, {"signature", "c2ln"}}}}}},
       nullptr,
       "error: " + keys_missing},
      {"second key found",
       {{"version", "0.2.0"}, {"platforms", {{platform_keys()[1], {{"url", url}, {"signature", "c2ln"}}}}}},
       nullptr,
       R"(>0.2.0 null)"},
      {"equal version", top(running), nullptr, "null"},
      {"older pre-release", top(running + "-rc.9"), nullptr, "null"},
      {"newer pre-release", top(next_rc), nullptr, ">" + next_rc + " null"},
      {"blank notes", top("0.2.0", "  \n"), nullptr, ">0.2.0 null"},
      {"notes kept with their blanks", top("0.2.0", " x "), nullptr, ">0.2.0 \" x \""},
      {"not a semantic version", top("v0.2.0"), nullptr,
       "error: invalid value for `version`: unexpected character in major version number"},
  };
  // One updater serves every row, so a result carried over from an earlier manifest would show up
  // as a mismatch.
  auto updater = make_updater(settings());
  for (const Case& c : cases) {
    service_.control("POST", "/_control/release", c.release);
    if (!c.fault.is_null()) {
      // The table is const, so the rule is copied before the path is added to it.
      json::Value rule = c.fault;
      rule["path"] = "/desktop/latest.json";
      service_.fault(rule);
    }
    auto checked = updater->check();
    std::string got;
    if (!checked)
      got = "error: " + checked.error();
    else if (!*checked)
      got = "null";
    else {
      UpdateInfo info = describe_update(**checked);
      // The leading > marks an offer, and the quotes make blanks visible: notes of " x " must come
      // out untouched, while notes of only blanks become null.
      got = ">" + info.version + " " + (info.notes ? "\"" + *info.notes + "\"" : "null");
      EXPECT_EQ((*checked)->download_url, url) << c.name;
    }
    EXPECT_EQ(got, c.expected) << c.name;
    // Without this a fault could still answer the next row's check in place of its manifest.
    service_.clear_faults();
  }

  // Not JSON at all: the JSON reader's own text.
  service_.fault(
      {{"path", "/desktop/latest.json"}, {"status", 200}, {"body", "<html>"}, {"content_type", "text/html"}});
  auto not_json = updater->check();
  ASSERT_FALSE(not_json);
  EXPECT_THAT(not_json.error(), HasSubstr("line 1"));

  // The request as the service sees it.
  service_.clear_requests();
  (void)updater->check();
  auto log = service_.requests();
  // The outcome of that check does not matter, only what was sent. Exactly one entry also shows
  // that a check makes a single request.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "moravend-updater/" MORAVEND_VERSION);
}

// The steps build on each other through one Updates: each expectation depends on what the earlier
// preparations left in the slot.
TEST_F(ReleaseService, TheSlotKeepsOneVerifiedDownloadUntilAnInstallationTakesIt) {
  Updates updates(make_updater(settings()));
  const std::string file020 = "/desktop/files/moravend-0.2.0.run";

  // First offer: downloaded once, notes from this manifest.
  publish("0.2.0", "first");
  EXPECT_EQ(outcome_text(prepare_now(updates)), R"({"version":"0.2.0","notes":"first","on_quit":false})");
  EXPECT_EQ(gets(file020), 1);
  auto log = service_.requests();
  // A preparation asks for the manifest first and the installer second, so the last entry is the
  // download.
  EXPECT_EQ(log.back()["headers"]["accept"], "application/octet-stream");

  // Same version, changed notes: answered from the slot, no second download.
  publish("0.2.0", "second");
  // The stored version matches, so the answer describes the stored release and keeps its notes,
  // "first", although the manifest now says "second".
  EXPECT_EQ(outcome_text(prepare_now(updates)), R"({"version":"0.2.0","notes":"first","on_quit":false})");
  EXPECT_EQ(gets(file020), 1);

  // A newer version whose installer is missing, then one signed by another
  // key: each fails with its text and the older download stays.
  publish("0.3.0", nullptr, "main", "gone.run");
  // publish did upload gone.run, so the 404 comes from this fault alone.
  service_.fault({{"path", "/desktop/files/gone.run"}, {"status", 404}, {"body", "no"}});
  EXPECT_EQ(outcome_text(prepare_now(updates)), "error: Download request failed with status: 404 Not Found");
  publish("0.3.0", nullptr, "other");
  // This time the download itself succeeds and verification refuses it. Either way the error
  // returns before store is reached.
  EXPECT_EQ(outcome_text(prepare_now(updates)),
            "error: The signature was created with a different key than the one provided");
  // Asks the slot directly, because another preparation would go by the manifest, which now offers
  // 0.3.0.
  EXPECT_EQ(outcome_text(updates.stored_info_for("0.2.0")), R"({"version":"0.2.0","notes":"first","on_quit":false})");

  // The manifest offers nothing newer: the slot is not touched either.
  service_.control("POST", "/_control/release", nullptr);
  // The answer is "null" although 0.2.0 is still stored: with nothing offered, prepare returns
  // before it looks at the slot.
  EXPECT_EQ(outcome_text(prepare_now(updates)), "null");

  // The installation installs what the slot holds and empties it.
  ASSERT_TRUE(restart(updates));
  EXPECT_EQ(installed_version(), "0.2.0");
  EXPECT_EQ(exits_, 1);
  // The first restart took the download out, so this one stops before install and the exit count
  // is not raised again.
  auto again = restart(updates);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kNothingDownloaded);
}

TEST_F(ReleaseService, FaultsOnTheWireFailTheDownloadAndStoreNothing) {
  struct Case {
    std::string name;
    json::Value fault;  // on the installer's path unless it names its own
    // Empty when the default limits will do; otherwise it shrinks one so that the row ends
    // quickly.
    std::function<void(UpdaterSettings&)> tighten;
    std::string error_start;
    // An empty text is found in any string, so rows without a second part pass that check.
    std::string error_part;
  };
  const std::string file = "/desktop/files/moravend-0.2.0.run";
  // Each limit is set well inside its fault: a 3000 ms delay against 500 ms, a version of 300
  // digits against a cap of 100 bytes, a script longer than 40 bytes against a cap of 40. In the
  // last row a well-formed script for 6.6.6 arrives under the signature made for 0.2.0.
  const std::vector<Case> cases = {
      {"dropped mid-body",
       {{"drop", true}, {"body_split", 10}, {"status", 200}, {"body", std::string(4000, '#')}},
       nullptr,
       "error sending request for url (",
       ""},
      {"slower than the low-speed limit",
       {{"body_split", 10}, {"body_delay_ms", 4000}},
       [](UpdaterSettings& s) {
         s.low_speed_bytes = 1000;
         // The body pauses for 4000 ms, far longer than the one second of slowness allowed here.
         s.low_speed_time = std::chrono::seconds(1);
       },
       "error sending request for url (",
       "too slow"},
      {"Content-Length over the cap", nullptr, [](UpdaterSettings& s) { s.installer_cap = 40; },
       "Download exceeds the size limit of 40 bytes", ""},
      {"manifest over its cap",
       {{"path", "/desktop/latest.json"}, {"status", 200}, {"body", json::Value{{"version", std::string(300, '1')}}}},
       [](UpdaterSettings& s) { s.manifest_cap = 100; },
       "Download exceeds the size limit of 100 bytes",
       ""},
      {"manifest slower than its time limit",
       {{"path", "/desktop/latest.json"}, {"headers_delay_ms", 3000}},
       [](UpdaterSettings& s) { s.manifest_limit = std::chrono::milliseconds(500); },
       "error sending request for url (",
       "timed out"},
      {"status without a reason phrase",
       {{"status", 599}},
       nullptr,
       "Download request failed with status: <unknown status code>",
       ""},
      {"changed on the way",
       {{"status", 200}, {"body", installer_for("6.6.6")}, {"content_type", "application/octet-stream"}},
       nullptr,
       "The signature verification failed",
       ""},
  };
  // Published once for all rows; only the faults and the settings change between them.
  publish("0.2.0");
  for (const Case& c : cases) {
    UpdaterSettings s = settings();
    if (c.tighten) c.tighten(s);
    // A new Updates for each row starts with an empty slot. A download kept from an earlier row
    // would let prepare answer without fetching, and the fault would go unnoticed.
    Updates updates(make_updater(s));
    if (!c.fault.is_null()) {
      json::Value rule = c.fault;
      if (!rule.contains("path")) rule["path"] = file;
      service_.fault(rule);
    }
    auto prepared = prepare_now(updates);
    ASSERT_FALSE(prepared) << c.name << " gave " << outcome_text(prepared);
    EXPECT_THAT(prepared.error(), StartsWith(c.error_start)) << c.name;
    EXPECT_THAT(prepared.error(), HasSubstr(c.error_part)) << c.name;
    // restart doubles as the probe of the slot: kNothingDownloaded can only come back if the
    // failed preparation stored nothing.
    auto installed = restart(updates);
    EXPECT_EQ(installed ? std::string("installed") : installed.error(), kNothingDownloaded) << c.name;
    service_.clear_faults();
  }
  // Over all the rows no installation got as far as the exit hook or left a record.
  EXPECT_EQ(exits_, 0);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// The updater's requests carry its own headers, and follow every redirect
// that has a Location (a 300 too, unlike the service calls), ten in a row at
// the most.
TEST_F(ReleaseService, DownloadsFollowEveryRedirectWithALocationTenInARow) {
  publish("0.2.0");
  const std::string file = "/desktop/files/moravend-0.2.0.run";
  const std::string moved = "/desktop/files/moved.run";
  // The bytes equal those that publish signed, so the manifest's signature still fits after the
  // redirect.
  put_file("moved.run", installer_for("0.2.0"));
  for (int status : {300, 301, 302, 303, 307, 308}) {
    // With a shared Updates the second status would find 0.2.0 stored and never send the download
    // request.
    Updates updates(make_updater(settings()));
    service_.clear_requests();
    service_.fault({{"path", file}, {"status", status}, {"body", ""}, {"location", moved}});
    auto prepared = prepare_now(updates);
    ASSERT_TRUE(prepared && *prepared) << status << ": " << outcome_text(prepared);
    EXPECT_EQ((*prepared)->version, "0.2.0");
    EXPECT_EQ(gets(moved), 1) << status;
    for (const auto& r : service_.requests()) {
      const bool manifest = r["path"] == "/desktop/latest.json";
      // The log holds the manifest request and both hops of the download, so this also checks that
      // the redirected request keeps the download's headers.
      EXPECT_EQ(r["headers"]["accept"], manifest ? "application/json" : "application/octet-stream") << r.dump();
      EXPECT_EQ(r["headers"]["user-agent"], "moravend-updater/" MORAVEND_VERSION) << r.dump();
    }
    service_.clear_faults();
  }
  Updates looping(make_updater(settings()));
  service_.clear_requests();
  // The address redirects to itself, and the rule has to stay in force for every hop, not just the
  // first.
  service_.fault({{"path", file}, {"status", 302}, {"body", ""}, {"location", file}, {"times", 0}});
  auto loop = prepare_now(looping);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(),
            "error sending request for url (" + file_url("moravend-0.2.0.run") + "): Maximum (10) redirects followed");
  // The first request plus ten followed redirects make 11; the next redirect is refused without
  // another request.
  EXPECT_EQ(gets(file), 11);
}

TEST_F(ReleaseService, PreparationsThatMeetDownloadOnceAndAnInstallationTakesWhatIsStored) {
  Updates updates(make_updater(settings()));
  publish("0.2.0", " x ");
  const std::string file020 = "/desktop/files/moravend-0.2.0.run";
  // The delay keeps the first preparation inside its download long enough for the second one to
  // arrive and queue for the update lock.
  service_.fault({{"path", file020}, {"headers_delay_ms", 800}});
  service_.clear_requests();

  // Either call may win the lock. Both must give the same answer, one from its own download and
  // the other from the slot.
  auto first = std::async(std::launch::async, [&] { return prepare_now(updates); });
  auto second = std::async(std::launch::async, [&] { return prepare_now(updates); });
  const std::string expected = R"({"version":"0.2.0","notes":" x ","on_quit":false})";
  EXPECT_EQ(outcome_text(first.get()), expected);
  EXPECT_EQ(outcome_text(second.get()), expected);
  // One download; the second manifest request only after it ended.
  auto log = service_.requests();
  std::vector<std::string> paths;
  for (const auto& r : log) paths.push_back(r["path"]);
  // A fourth entry would mean that the second preparation ignored the slot and downloaded again.
  EXPECT_EQ(paths, (std::vector<std::string>{"/desktop/latest.json", file020, "/desktop/latest.json"}));

  // A slow download of 0.3.0 is under way when the installation comes: it
  // installs 0.2.0, and the preparation still stores 0.3.0 when it ends.
  publish("0.3.0");
  const std::string file030 = "/desktop/files/moravend-0.3.0.run";
  service_.fault({{"path", file030}, {"headers_delay_ms", 1500}});
  // third is declared after updates, so if an assertion ends the test early, the future's
  // destructor waits for the preparation before updates is destroyed.
  auto third = std::async(std::launch::async, [&] { return prepare_now(updates); });
  // Polls for up to 100 times 20 ms until the service has seen the request. The 1500 ms delay then
  // leaves time for the restart while the download is still open.
  for (int i = 0; i < 100 && gets(file030) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(gets(file030), 1);
  // restart needs only the slot's mutex, which is free during a download, so it does not wait for
  // the preparation.
  ASSERT_TRUE(restart(updates));
  EXPECT_EQ(installed_version(), "0.2.0");
  EXPECT_EQ(outcome_text(third.get()), R"({"version":"0.3.0","notes":null,"on_quit":false})");
  // The restart emptied the slot, so 0.3.0 can be here only because the preparation stored it
  // afterwards.
  EXPECT_EQ(outcome_text(updates.stored_info_for("0.3.0")), R"({"version":"0.3.0","notes":null,"on_quit":false})");
}

}  // namespace
}  // namespace updates
