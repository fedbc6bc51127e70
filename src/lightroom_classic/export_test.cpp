// The export wait on the test host's virtual clock: answers written by the
// sleep hook at chosen times, the cancel flag, a Classic that goes away.
#include <gtest/gtest.h>

#include <chrono>

#include "lightroom_classic/host_for_test.hpp"
#include "lightroom_classic/lightroom_classic.hpp"

namespace lightroom_classic {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TestHost;
using testing_support::write_file;

// export_photos blocks until the export ends, so the test plays the plug-in from inside the host's
// hooks: the open hook learns the request id, then the sleep hook runs the script between two
// polls. What the script writes is seen by the very next poll.
class ClassicExport : public ::testing::Test {
 protected:
  ClassicExport() {
    host_.install_classic();
    host_.running = true;
    // Writing the request creates only the requests folder, so the one for the answers has to be
    // there before a script writes into it.
    fs::create_directories(host_.plugin() / "answers");
  }

  // Public: the plug-in scripts reach them through the fixture.
 public:
  // The id is made inside export_photos and not handed out, so it is taken from the request's file
  // name; the 12 characters cut off are ".export.json". The first match wins, which relies on no
  // request of an earlier run being left.
  std::string export_id() const {
    // With the error code a missing folder gives an empty loop instead of an exception, and the
    // last known id is returned.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(host_.plugin() / "requests", ec)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".export.json")) return name.substr(0, name.size() - 12);
    }
    return id_;
  }
  // Valid only once the open hook has set the id. The suffix brings its own dot, as in
  // ".done.json".
  fs::path answer(const std::string& suffix) const { return host_.plugin() / "answers" / (id_ + suffix); }
  fs::path cancel_file() const { return host_.plugin() / "requests" / (id_ + ".cancel"); }

  // Runs the export; `script` plays the plug-in at every poll (virtual time in h.elapsed()).
  Result<ExportDone> run(std::function<void(ClassicExport&, TestHost&)> script,
                         std::vector<std::string> ids = {"u1", "u2", "u3"}) {
    // The request is written before the URL is opened, so it can be found here. Its text is kept
    // now because the end of the wait removes the file.
    host_.on_open = [this](TestHost&) {
      id_ = export_id();
      request_ = read_file(host_.plugin() / "requests" / (id_ + ".export.json"));
    };
    host_.on_sleep = [this, script](TestHost& h) { script(*this, h); };
    // The virtual clock runs on from one run to the next within a test, so each wait is measured
    // from its own start.
    start_ = host_.elapsed();
    return export_photos(host_, ids, [this](records::ProgressEvent e) { events_.push_back(e); });
  }
  std::chrono::nanoseconds waited() const { return host_.elapsed() - start_; }

  // None of the export's four files is left.
  void expect_cleaned() const {
    // Uses the id of the latest run, so it has to be called before another run replaces it.
    for (const fs::path& p : {answer(".done.json"), answer(".progress.json"), cancel_file(),
                              host_.plugin() / "requests" / (id_ + ".export.json")}) {
      EXPECT_FALSE(fs::exists(p)) << p;
    }
  }

  TestHost host_;
  std::string id_, request_;
  // Collected over all runs of one test, and not cleared between them.
  std::vector<records::ProgressEvent> events_;
  std::chrono::nanoseconds start_{};
};

TEST_F(ClassicExport, ProgressThenDone) {
  auto done = run([](ClassicExport& t, TestHost& h) {
    // Polls are 300 ms apart, so each of these windows covers several of them and the same
    // progress is written again and again.
    if (h.elapsed() >= 1s && h.elapsed() < 2s) write_file(t.answer(".progress.json"), R"({"done":1,"total":3})");
    // The extra member "x" must not stop the answer from being read.
    if (h.elapsed() >= 3s && h.elapsed() < 4s) write_file(t.answer(".progress.json"), R"({"done":3,"total":3,"x":0})");
    if (h.elapsed() >= 5s) {
      write_file(t.answer(".done.json"),
                 R"({"folder":"/tmp/moravend-deliver-x","count":3,"canceled":false,)"
                 R"("failed":[{"name":"IMG_4.CR2"}],"exported":[{"name":"IMG_1.CR2","fingerprint":"f1"}]})");
    }
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->folder, "/tmp/moravend-deliver-x");
  EXPECT_EQ(done->count, 3u);
  ASSERT_EQ(done->failed.size(), 1u);
  // A failure may come without a reason, which then reads as an empty text; a missing name would
  // turn down the whole answer.
  EXPECT_EQ(done->failed[0].reason, "");
  ASSERT_EQ(done->exported.size(), 1u);
  EXPECT_EQ(done->exported[0].fingerprint, "f1");
  // The same `done` seen at many polls is reported once.
  EXPECT_EQ(events_, (std::vector<records::ProgressEvent>{
                         {"exporting", 0, 3, ""}, {"exporting", 1, 3, ""}, {"exporting", 3, 3, ""}}));
  // Compared as text, so the order of the members and of the photo ids counts as well.
  EXPECT_EQ(request_, R"({"at":1714526430,"id":")" + id_ + R"(","kind":"export","uuids":["u1","u2","u3"]})");
  EXPECT_EQ(host_.urls, std::vector<std::string>{"lightroom://jp.moravend.lightroom/deliver"});
  expect_cleaned();
}

TEST_F(ClassicExport, DoneAnswersAsThePlugInWritesThem) {
  const struct {
    const char* body;
    // Set where the answer carries an error: export_photos then fails, with its own words put
    // before the plug-in's. An empty object, by contrast, is a success with default values.
    std::optional<std::string> error;
    bool canceled;
  } cases[] = {
      {R"({"error":"render engine gone"})", "Adobe Lightroom Classic で書き出せませんでした: render engine gone",
       false},
      {R"({"count":0,"failed":[{"name":"A.CR2","reason":"x"}],"canceled":true})", {}, true},
      {R"({"count":0,"failed":[],"canceled":false})", {}, false},
      {"{}", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto done = run([&](ClassicExport& t, TestHost&) { write_file(t.answer(".done.json"), c.body); });
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.error);
    } else {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(done->canceled, c.canceled);
      EXPECT_EQ(done->folder, std::nullopt);
    }
    expect_cleaned();
  }
}

TEST_F(ClassicExport, UnreadableDoneIsIgnoredUntilAReadableOne) {
  auto done = run([](ClassicExport& t, TestHost& h) {
    // The failure has no name, so the answer does not parse. That counts the same as no answer
    // yet: the file stays and is read again at each poll.
    if (h.elapsed() < 20s)
      write_file(t.answer(".done.json"), R"({"count":1,"failed":[{"reason":"no name"}]})");
    else
      write_file(t.answer(".done.json"), R"({"count":1,"folder":"/tmp/moravend-deliver-y"})");
    // A progress file without total is not read at all.
    write_file(t.answer(".progress.json"), R"({"done":2})");
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->count, 1u);
  EXPECT_GE(waited(), 20s);
  // Only the opening event, 0 of 3, was sent.
  EXPECT_EQ(events_.size(), 1u);
  expect_cleaned();
}

TEST_F(ClassicExport, CancelWrittenOnceThenPlugInAnswers) {
  int cancel_files_seen = 0;
  auto done = run([&](ClassicExport& t, TestHost& h) {
    // The window is one poll wide, so the flag is set once. It stays set during the following
    // polls, and only the remembered cancel time keeps the file from being created again.
    if (h.elapsed() >= 2s && h.elapsed() < 2300ms) EXPORT_CANCEL = true;
    if (fs::exists(t.cancel_file())) {
      ++cancel_files_seen;
      fs::remove(t.cancel_file());  // a second write would bring it back
    }
    if (h.elapsed() >= 6s) write_file(t.answer(".done.json"), R"({"count":0,"failed":[],"canceled":true})");
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->canceled);
  EXPECT_EQ(cancel_files_seen, 1);
  expect_cleaned();
}

TEST_F(ClassicExport, SilenceAfterCancelEndsBetween30And30Point3Seconds) {
  std::chrono::nanoseconds flagged_at{};
  auto done = run([&](ClassicExport&, TestHost& h) {
    // Flags once and notes the time; zero stands for not yet flagged.
    if (h.elapsed() >= 4s && flagged_at == 0ns) {
      EXPORT_CANCEL = true;
      flagged_at = h.elapsed();
    }
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->canceled);
  EXPECT_EQ(done->count, 0u);
  // This answer is made by export_photos itself, with nothing but the canceled mark set.
  EXPECT_TRUE(done->failed.empty() && done->exported.empty() && !done->folder && !done->error);
  // The flag is seen at the poll right after it was set.
  const auto after = host_.elapsed() - flagged_at;
  EXPECT_GE(after, 30s);
  // The limit is more than 30 s. A flag set at 4.2 s is exactly 30 s old at 34.2 s, which is not
  // enough, so the wait ends at the poll of 34.5 s.
  EXPECT_LE(after, 30s + 300ms);
  expect_cleaned();
}

TEST_F(ClassicExport, CancelLeftFromEarlierDoesNotStopTheNextExport) {
  EXPORT_CANCEL = true;
  auto done = run([](ClassicExport& t, TestHost& h) {
    // Later than the 30 s a cancel waits: had the old flag survived the start, the export would
    // have ended as canceled before this answer.
    if (h.elapsed() >= 40s) write_file(t.answer(".done.json"), R"({"count":3,"folder":"/tmp/moravend-deliver-z"})");
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->canceled);
  EXPECT_EQ(done->count, 3u);
}

TEST_F(ClassicExport, ClassicGoneIsNoticedAtTheNextLivenessCheck) {
  // Still running at the checks of 10.2 and 20.4 s, gone at the third. Each check restarts the 10
  // s, so closing at 25 s is not noticed at once.
  host_.running_script = [](TestHost& h) { return h.elapsed() < 25s; };
  auto done = run([](ClassicExport&, TestHost&) {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Adobe Lightroom Classic が閉じました。開いてから、もう一度押してください");
  // Checks every "more than 10 s": at 10.2, 20.4 and 30.6 s; gone since 25 s.
  EXPECT_GE(waited(), 30s);
  EXPECT_LE(waited(), 31s);
  expect_cleaned();
}

TEST_F(ClassicExport, SixHundredSecondsWithoutANewDone) {
  // `done` last changes at 5 s; the same `done` written again later does not restart the clock.
  const auto progress = [](ClassicExport& t, TestHost& h) {
    // Counted from the start of the run, because the second run below begins where the first left
    // the clock.
    const auto at = h.elapsed() - t.start_;
    if ((at >= 5s && at < 5300ms) || (at >= 300s && at < 300300ms)) {
      write_file(t.answer(".progress.json"), R"({"done":1,"total":3})");
    }
  };
  // Exactly 600 s after the last change is not yet more than 600 s.
  auto done = run([&](ClassicExport& t, TestHost& h) {
    progress(t, h);
    // First true at 605.1 s, exactly 600 s after the change seen at 5.1 s. The wait must still be
    // going on then to pick up this answer.
    if (h.elapsed() - t.start_ >= 605s)
      write_file(t.answer(".done.json"), R"({"count":3,"folder":"/tmp/moravend-deliver-x"})");
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(waited(), 605100ms) << "5.1 s is the poll that saw the change";

  // The same progress without a final answer. The last seen count starts at 0 again in each
  // export, so the change at 5.1 s restarts the clock here too, and the wait ends at 605.4 s.
  done = run(progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Adobe Lightroom Classic から返事がありません。開き直してから、もう一度押してください");
  EXPECT_GT(waited(), 605100ms);
  EXPECT_LE(waited(), 605100ms + 300ms);
  expect_cleaned();
}

TEST_F(ClassicExport, FailuresBeforeTheWaitLeaveTheRequestAlone) {
  host_.running = false;
  // With Classic neither running nor to be found among the programs, opening the URL fails. That
  // comes after the request was written but before the wait, so the request file is not removed.
  host_.programs.reset();
  auto done = run([](ClassicExport&, TestHost&) {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Adobe Lightroom Classic が見つかりません");
  // The first progress event is sent only after the URL was opened.
  EXPECT_TRUE(events_.empty());

  // Without a settings folder the export ends earlier still, before a request id is made.
  host_.config.reset();
  done = run([](ClassicExport&, TestHost&) {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Adobe Lightroom Classic の設定フォルダが分かりません");
}

}  // namespace
}  // namespace lightroom_classic
