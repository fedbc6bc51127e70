// Handing a selection over: pending names, collection names, capture times
// read from real files, and what the hand-over leaves and opens.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "lightroom_classic/host_for_test.hpp"
#include "lightroom_classic/lightroom_classic.hpp"

namespace lightroom_classic {
namespace {

namespace fs = std::filesystem;
using testing_support::parse;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TestHost;
using testing_support::write_file;

// A small JPEG whose DateTimeOriginal exiftool sets.
void make_photo(const fs::path& path, std::string_view date_time_original) {
  // The sub folder of a path such as source/sub/deep.jpg does not exist yet, and convert does not
  // create folders.
  fs::create_directories(path.parent_path());
  const std::string make = fmt::format("convert -size 8x8 xc:gray '{}'", path.string());
  // A failed ASSERT here returns from this helper only, so the calling test is marked failed but
  // goes on without a usable photo.
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The single quotes keep the space in "2024:05:01 10:20:30" inside one shell argument. Without
  // -overwrite_original, exiftool would leave a backup copy beside each photo.
  const std::string tag =
      fmt::format("exiftool -q -overwrite_original '-DateTimeOriginal={}' '{}'", date_time_original, path.string());
  ASSERT_EQ(std::system(tag.c_str()), 0);
}

// Each row pairs a selection with the stem of its pending file. A project id with a slash, dot,
// colon or full-width letter is dropped whole, not cleaned, and the name falls back to selection_
// plus the id. The selection id counts only as a JSON integer: 12.0 and "7" are refused, and
// 9223372036854775807, the largest signed 64-bit value, is the last one taken. With neither part
// usable, the name is plain "selection".
TEST(ClassicNames, PendingNameTakesOnlyPlainIds) {
  const struct {
    const char* selection;
    const char* name;
  } cases[] = {
      {R"({"project_id":"P1","selection_id":7})", "P1_7"},
      {R"({"project_id":"P1"})", "P1"},
      {R"({"selection_id":7})", "selection_7"},
      {R"({"project_id":"a/b","selection_id":7})", "selection_7"},
      {R"({"project_id":"a.b","selection_id":7})", "selection_7"},
      {R"({"project_id":"c:x","selection_id":7})", "selection_7"},
      {R"({"project_id":"..","selection_id":7})", "selection_7"},
      {R"({"project_id":"","selection_id":7})", "selection_7"},
      {R"({"project_id":"ｐ１","selection_id":7})", "selection_7"},
      {R"({"project_id":5,"selection_id":7})", "selection_7"},
      {R"({"project_id":"abc_DEF-1","selection_id":-3})", "abc_DEF-1_-3"},
      {R"({"selection_id":12})", "selection_12"},
      {R"({"selection_id":12.5})", "selection"},
      {R"({"selection_id":12.0})", "selection"},
      {R"({"selection_id":9223372036854775807})", "selection_9223372036854775807"},
      {R"({"selection_id":9223372036854775808})", "selection"},
      {R"({"selection_id":"7"})", "selection"},
      {R"([1,2])", "selection"},
      {R"(null)", "selection"},
  };
  for (const auto& c : cases) EXPECT_EQ(pending_name(parse(c.selection)), c.name) << c.selection;
}

// The rows walk both fallbacks of collection_name: project_title, then project_id, then
// "moravend"; and selector.name, then the selector_id of the first photo. A member of the wrong
// type counts as absent, so a selector name of 7 gives way to u12 and a title of 3 gives way to
// P1. With two photos only the front one is asked, hence u12 and not u13.
TEST(ClassicNames, CollectionByTitleAndChooser) {
  const struct {
    const char* selection;
    const char* collection;
  } cases[] = {
      {R"({"project_title":"Wedding","selector":{"name":"Client A"},"photos":[{"selector_id":"u12"}]})",
       "Wedding - Client A"},
      {R"({"project_title":"Wedding","photos":[{"selector_id":"u12"},{"selector_id":"u13"}]})", "Wedding - u12"},
      {R"({"project_title":"Wedding","selector":{"name":7},"photos":[{"selector_id":"u12"}]})", "Wedding - u12"},
      {R"({"project_title":"Wedding","photos":[]})", "Wedding"},
      {R"({"project_title":"Wedding","photos":["u12"]})", "Wedding"},
      {R"({"project_id":"P1","selector":{"name":"A"}})", "P1 - A"},
      {R"({"project_title":3,"project_id":"P1"})", "P1"},
      {R"({})", "moravend"},
      {R"([])", "moravend"},
  };
  for (const auto& c : cases) EXPECT_EQ(collection_name(parse(c.selection)), c.collection) << c.selection;
}

TEST(ClassicNames, RequestIdsAreFreshAndShaped) {
  const std::string a = new_request_id(), b = new_request_id();
  EXPECT_NE(a, b);
  // An id is the letter d and 32 hex digits. The size must hold before a[0] is read, so this check
  // stops the test on failure.
  ASSERT_EQ(a.size(), 33u);
  EXPECT_EQ(a[0], 'd');
  // The search starts at 1 to skip the prefix; an upper-case hex digit would be found and fail the
  // check.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 1), std::string::npos) << a;
}

// Only the first photo may gain a time. The others each break one condition of add_capture_times:
// the status must be exactly "keep", the name must be bare, and the file must exist and yield a
// date.
TEST(ClassicCaptureTimes, KeptPhotosWithPlainNamesOnly) {
  TempDir dir;
  const fs::path source = dir / "source";
  make_photo(source / "kept.jpg", "2024:05:01 10:20:30");
  make_photo(source / "rejected.jpg", "2024:05:01 11:00:00");
  // This file and sub/deep.jpg are real and dated, so a missing captured_at proves that the name
  // was refused, not that there was nothing to read.
  make_photo(dir / "outside.jpg", "2024:05:01 12:00:00");
  make_photo(source / "sub" / "deep.jpg", "2024:05:01 13:00:00");
  write_file(source / "no-exif.jpg", "not a jpeg");

  json::Value selection = parse(fmt::format(R"({{"photos":[
    {{"original_filename":"kept.jpg","status":"keep","captured_at":"old"}},
    {{"original_filename":"rejected.jpg","status":"reject"}},
    {{"original_filename":"../outside.jpg","status":"keep"}},
    {{"original_filename":"{}","status":"keep"}},
    {{"original_filename":"sub/deep.jpg","status":"keep"}},
    {{"original_filename":"sub\\deep.jpg","status":"keep"}},
    {{"original_filename":"..","status":"keep"}},
    {{"original_filename":"","status":"keep"}},
    {{"original_filename":"no-exif.jpg","status":"keep"}},
    {{"original_filename":"absent.jpg","status":"keep"}},
    {{"original_filename":"kept.jpg","status":"Keep"}},
    {{"original_filename":"kept.jpg\u0000.png","status":"keep"}}
  ]}})",
                                            (dir / "outside.jpg").string()));
  add_capture_times(selection, source);
  const auto& photos = selection["photos"];
  // The "old" value is overwritten. The EXIF text "2024:05:01 10:20:30" has the colons of its date
  // turned into dashes and its space into a T.
  EXPECT_EQ(photos[0]["captured_at"], "2024-05-01T10:20:30");
  for (std::size_t i = 1; i < photos.size(); ++i) {
    EXPECT_FALSE(photos[i].contains("captured_at")) << photos[i].dump();
  }
}

// keep_list merges the kept photos of several selections, with one entry for each file stem.
// IMG_1.CR2 and IMG_1.jpg share a stem, so only the first to be kept appears, with its own time.
TEST(ClassicCaptureTimes, KeepListTakesEachStemsTimeFromTheFileThatJoins) {
  TempDir dir;
  const fs::path source = dir / "source";
  const std::pair<const char*, const char*> files[] = {
      {"IMG_1.tif", "2024:05:01 10:00:00"},     {"IMG_1.jpg", "2024:05:01 11:11:11"},
      {"IMG_2.jpg", "2024:05:01 12:00:00"},     {"IMG_4.jpg", "2024:05:01 13:00:00"},
      {"sub/IMG_5.jpg", "2024:05:01 14:00:00"},
  };
  // The pair's first file is created as .tif because convert picks the output format from the
  // extension; it gets its RAW name afterwards.
  for (const auto& [name, taken] : files) make_photo(source / name, taken);
  // The RAW of the pair: TIFF-based, as most RAW files are.
  fs::rename(source / "IMG_1.tif", source / "IMG_1.CR2");
  write_file(source / "IMG_6.jpg", "not a jpeg");

  // The order matters: entries come out in the order in which their stems are first kept.
  // IMG_2.jpg is rejected in the first selection and kept in the second, so it follows IMG_6.jpg.
  const std::vector<json::Value> selections = {
      parse(R"({"photos":[
        {"original_filename":"IMG_1.CR2","status":"keep"},
        {"original_filename":"IMG_2.jpg","status":"reject"},
        {"original_filename":"IMG_4.jpg","status":"keep","captured_at":"old"},
        {"original_filename":"sub/IMG_5.jpg","status":"keep","captured_at":"given"},
        {"original_filename":"IMG_6.jpg","status":"keep"}]})"),
      parse(R"({"photos":[
        {"original_filename":"IMG_1.jpg","status":"keep"},
        {"original_filename":"IMG_2.jpg","status":"keep"},
        {"original_filename":"IMG_3.jpg","status":"keep","captured_at":"2024-05-01T09:00:00"},
        {"original_filename":"IMG_4.jpg","status":"keep"}]})"),
  };
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // dump() shows an absent time as null and a text in quotes, so the two cannot be confused in the
  // comparison.
  const auto entries = [&](const std::optional<std::string>& folder) {
    Entries out;
    for (const KeepEntry& k : keep_list(selections, folder))
      out.emplace_back(k.original_filename, k.captured_at.dump());
    return out;
  };

  // The first kept file of a stem gives its time; a file without one, or a
  // name that is not bare, leaves what the selection said.
  const Entries from_files = {
      {"IMG_1.CR2", R"("2024-05-01T10:00:00")"}, {"IMG_4.jpg", R"("2024-05-01T13:00:00")"},
      {"sub/IMG_5.jpg", R"("given")"},           {"IMG_6.jpg", "null"},
      {"IMG_2.jpg", R"("2024-05-01T12:00:00")"}, {"IMG_3.jpg", R"("2024-05-01T09:00:00")"},
  };
  // IMG_1 has 10:00:00 from the CR2, not 11:11:11 from the JPEG, and the file's 13:00:00 replaces
  // "old" for IMG_4. IMG_3.jpg has no file, so its given time stays.
  EXPECT_EQ(entries(source.string()), from_files);

  // Without a source folder only the selection's own times count.
  const Entries as_given = {
      {"IMG_1.CR2", "null"}, {"IMG_4.jpg", R"("old")"}, {"sub/IMG_5.jpg", R"("given")"},
      {"IMG_6.jpg", "null"}, {"IMG_2.jpg", "null"},     {"IMG_3.jpg", R"("2024-05-01T09:00:00")"},
  };
  EXPECT_EQ(entries(std::nullopt), as_given);
}

// The normal path: the plug-in is already there and Classic is running, so the selection is
// written and one URL is opened.
TEST(ClassicSend, LeavesTheSelectionSortedAndOpensApply) {
  TestHost host;
  host.install_classic();
  host.running = true;
  ASSERT_TRUE(install_plugin(host.root()));  // installed before: no restart

  // The keys are deliberately out of order and shot_on is already set, to show that the file is
  // sorted and that the date argument replaces the old value.
  auto sent = send_selection(host, parse(R"({"selection_id":7,"project_id":"P1","project_title":"Wedding",
      "photos":[{"status":"keep","original_filename":"a.jpg"}],"shot_on":"old"})"),
                             "2024-05-01", std::nullopt);
  ASSERT_TRUE(sent) << sent.error();
  // There is no selector and the photo has no selector_id, so the collection is the bare title.
  EXPECT_EQ(*sent, (ClassicSendResult{.restart_needed = false, .collection = "Wedding"}));
  EXPECT_EQ(
      read_file(host.plugin() / "pending" / "P1_7.json"),
      R"({"photos":[{"original_filename":"a.jpg","status":"keep"}],"project_id":"P1","project_title":"Wedding","selection_id":7,"shot_on":"2024-05-01"})");
  EXPECT_EQ(host.urls, std::vector<std::string>{"lightroom://jp.moravend.lightroom/apply"});
  EXPECT_TRUE(host.started.empty());
  for (const auto& e : fs::directory_iterator(host.plugin() / "pending")) {
    EXPECT_EQ(e.path().extension(), ".json") << "no temporary file is left";
  }
  // The result keeps its declared order, restart_needed before collection, unlike the sorted keys
  // of the pending file.
  EXPECT_EQ(json::compact(serialize_send_result(*sent)), R"({"restart_needed":false,"collection":"Wedding"})");
}

// A null selection becomes an object to hold the date, while an array or a text is written
// unchanged. None of the rows has an id, so all of them go to selection.json.
TEST(ClassicSend, ShootDateOnlyOnObjectsAndNull) {
  const struct {
    const char* selection;
    const char* pending_file;
    const char* written;
  } cases[] = {
      {"null", "selection.json", R"({"shot_on":"2024-05-01"})"},
      {"[1,2]", "selection.json", "[1,2]"},
      {R"("text")", "selection.json", R"("text")"},
      {R"({"b":1,"a":{"d":1,"c":2}})", "selection.json", R"({"a":{"c":2,"d":1},"b":1,"shot_on":"2024-05-01"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    // A new host for each row, since every row writes the same file name.
    TestHost host;
    host.install_classic();
    auto sent = send_selection(host, parse(c.selection), "2024-05-01", std::nullopt);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(read_file(host.plugin() / "pending" / c.pending_file), c.written);
  }
}

// Covers the branches after the pending file is written: a fresh plug-in with Classic running asks
// for a restart, and otherwise open_url either sends the URL to a running Classic or starts a
// closed one.
TEST(ClassicSend, HowClassicIsReached) {
  struct Case {
    const char* name;
    bool installed_before;
    bool running;
    bool classic_installed;
    std::optional<std::string> open_error, start_error;
    std::optional<std::string> error;
    bool restart_needed;
    std::size_t urls, started;
  };
  const Case cases[] = {
      {"first install while running: restart, no URL", false, true, true, {}, {}, {}, true, 0, 0},
      {"first install while closed: started", false, false, true, {}, {}, {}, false, 0, 1},
      {"installed and running: URL", true, true, true, {}, {}, {}, false, 1, 0},
      {"installed and closed: started", true, false, true, {}, {}, {}, false, 0, 1},
      {"closed and not installed", true, false, false, {}, {}, "Adobe Lightroom Classic が見つかりません", false, 0, 0},
      {"opener fails",
       true,
       true,
       true,
       "xdg-open exited with status 4",
       {},
       "Adobe Lightroom Classic を開けません: xdg-open exited with status 4",
       false,
       0,
       0},
      {"start fails",
       true,
       false,
       true,
       {},
       "Permission denied (os error 13)",
       "Adobe Lightroom Classic を開けません: Permission denied (os error 13)",
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    if (c.classic_installed) host.install_classic();
    // Installing here makes the install inside send_selection no longer fresh, which is what
    // separates the restart row from the URL row.
    if (c.installed_before) {
      ASSERT_TRUE(install_plugin(host.root()));
    }
    host.running = c.running;
    host.open_error = c.open_error;
    host.start_error = c.start_error;
    auto sent = send_selection(host, parse(R"({"project_id":"P1"})"), std::nullopt, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), *c.error);
    } else {
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_EQ(sent->restart_needed, c.restart_needed);
    }
    // Failed attempts are not recorded by the test host, so both error rows expect zero.
    EXPECT_EQ(host.urls.size(), c.urls);
    EXPECT_EQ(host.started.size(), c.started);
    // The selection waits in pending/ whatever happened to the nudge.
    EXPECT_TRUE(fs::exists(host.plugin() / "pending" / "P1.json"));
  }
}

TEST(ClassicSend, NeedsASettingsFolder) {
  TestHost host;
  // Without a config folder settings_root finds nothing, and send_selection returns before it
  // installs or writes anything.
  host.config.reset();
  auto sent = send_selection(host, json::Value::object(), std::nullopt, std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Adobe Lightroom Classic の設定フォルダが分かりません");
}

TEST(ClassicSend, PendingFolderThatCannotBeWrittenIsReported) {
  TestHost host;
  host.install_classic();
  ASSERT_TRUE(install_plugin(host.root()));
  // A folder where the pending file belongs makes the rename fail.
  fs::create_directories(host.plugin() / "pending" / "P1.json" / "x");
  auto sent = send_selection(host, parse(R"({"project_id":"P1"})"), std::nullopt, std::nullopt);
  ASSERT_FALSE(sent);
  // Only the prefix is compared, because the rest is the system's own error text.
  EXPECT_TRUE(sent.error().starts_with("Adobe Lightroom Classic に渡せません: ")) << sent.error();
  // The write comes before the nudge, so a failed write must leave Classic untouched.
  EXPECT_TRUE(host.urls.empty() && host.started.empty());
}

// Another writer of the same pending selection is half-way through its
// temporary file "P1_7.tmp" while this program writes: neither may write into
// the other's file, and the later rename wins whole.
TEST(ClassicSend, WriterMidWayThroughItsTemporaryFileIsNotDisturbed) {
  TestHost host;
  const fs::path pending = host.plugin() / "pending";
  fs::create_directories(pending);
  const std::string theirs = R"({"project_id":"P1","selection_id":7,"from":"the other program, a longer text"})";
  const std::string ours = R"({"project_id":"P1","selection_id":7})";

  const fs::path their_temp = pending / "P1_7.tmp";
  // A raw descriptor puts the first half on disk at once, with no stream buffer holding it back.
  const int fd = ::open(their_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::size_t half = theirs.size() / 2;
  ASSERT_EQ(::write(fd, theirs.data(), half), static_cast<ssize_t>(half));

  host.install_classic();
  ASSERT_TRUE(send_selection(host, parse(ours), std::nullopt, std::nullopt));
  EXPECT_EQ(read_file(pending / "P1_7.json"), ours);

  // The descriptor still points to the same file, so the second half lands right after the first
  // unless someone truncated or wrote to it.
  ASSERT_EQ(::write(fd, theirs.data() + half, theirs.size() - half), static_cast<ssize_t>(theirs.size() - half));
  ASSERT_EQ(::close(fd), 0);
  // This rename would fail if the hand-over had used P1_7.tmp itself and moved it away.
  ASSERT_EQ(::rename(their_temp.c_str(), (pending / "P1_7.json").c_str()), 0) << "their file is still theirs";
  EXPECT_EQ(read_file(pending / "P1_7.json"), theirs);
}

TEST(ClassicSend, ConcurrentHandOversOfOneSelectionLeaveOneWholeFile) {
  TestHost host;
  // Installed before the threads start, so they compete over the pending file and not over a first
  // install.
  ASSERT_TRUE(install_plugin(host.root()));
  host.programs.reset();  // Classic is not found: the selections wait in pending/
  const fs::path target = host.plugin() / "pending" / "P1_7.json";
  // Of different lengths, so that two writers sharing one temporary file would
  // leave the tail of a longer body behind a shorter one.
  std::vector<std::string> bodies;
  // Writer 0 sends 100000 times the letter a, writer 3 sends 400000 times d. Each body is already
  // compact, so parsing and writing it again gives the same text to compare with.
  for (int w = 0; w < 4; ++w) {
    json::Value s = parse(R"({"project_id":"P1","selection_id":7})");
    s["writer"] = std::string(static_cast<std::size_t>(w + 1) * 100000, static_cast<char>('a' + w));
    bodies.push_back(json::compact(s));
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20; ++i) {
        (void)send_selection(host, parse(bodies[static_cast<std::size_t>(w)]), std::nullopt, std::nullopt);
      }
    });
  }
  // Every writer must finish before the file is read and before bodies, which they use by
  // reference, goes away.
  for (auto& t : writers) t.join();
  const std::string result = read_file(target);
  // Which writer comes last is not fixed, so a match with any one complete body passes.
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), result), bodies.end()) << "a mixed file";
  for (const auto& e : fs::directory_iterator(host.plugin() / "pending")) EXPECT_EQ(e.path(), target);
}

}  // namespace
}  // namespace lightroom_classic
