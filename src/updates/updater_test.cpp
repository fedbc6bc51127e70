// The updater's own pieces: version precedence, manifests, minisign signatures
// made by Debian's minisign, the installer start and the poller's rhythm.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "support/testing.hpp"
#include "updates/signing_for_test.hpp"
#include "updates/updater_internal.hpp"

namespace updates {
namespace {

using testing_support::Signer;
using testing_support::TempDir;
using testing_support::to_base64;

// Comparing neighbours is enough to fix the whole order if compare_versions is transitive. A build
// part ranks above the same version without one, although SemVer precedence ignores build
// metadata: a program running 0.1.24 would therefore be offered 0.1.24+build.1, since check()
// drops an offer only when the comparison gives 0 or less.
TEST(Version, PrecedenceFollowsTheSemanticVersionRules) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {"0.1.24-rc.9",
                                              "0.1.24",
                                              "0.1.24+build.1",
                                              "0.1.25-rc.1",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.9.0",
                                              "1.10.0",
                                              "2.0.0",
                                              "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_version(ascending[i]);
    auto b = parse_version(ascending[i + 1]);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_EQ(compare_versions(*a, *a), 0) << ascending[i];
    // Text must survive parsing unchanged, because the manifest fuzzer aborts when a version reads
    // back differently from the text handed on.
    EXPECT_EQ(a->text(), ascending[i]);
  }
}

// Leading zeros are allowed in a build identifier (05 stays text) but refused in a number of the
// core (01.0.0) and in a numeric pre-release identifier (1.0.0-01). Core numbers must fit 64 bits:
// 18446744073709551616 is 2^64, one more than the largest value accepted in the precedence test.
TEST(Version, ReadsEachPartAndRejectsWhatIsNotASemanticVersion) {
  auto full = parse_version("1.2.3-rc.1+build.05");
  ASSERT_TRUE(full);
  EXPECT_EQ(std::tuple(full->major, full->minor, full->patch), std::tuple(1u, 2u, 3u));
  EXPECT_EQ(full->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full->build, (std::vector<std::string>{"build", "05"}));
  for (const char* bad : {"", "1", "v1.0.0", "01.0.0", "1.0", "1..3", "-1.2.3", "1.0.0.0", "1.0.0-", "1.0.0-01",
                          "1.0.0+", "1.0.0-a..b", "1.0.0-a_b", " 1.0.0", "18446744073709551616.0.0", "1.x.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// The day is checked against the calendar: 29 February passes in 2024, a leap year, and fails in
// 2023. The separator may be T, t or a space, but a zone is required, a numeric offset needs its
// colon, and a decimal point needs at least one digit after it.
TEST(Manifest, PublicationTimesAreRfc3339) {
  for (const char* good :
       {"2026-12-17T10:00:00Z", "2024-02-29T23:59:60.5+09:00", "2026-01-01t00:00:00z", "2026-01-01 00:00:00-05:30"})
    EXPECT_TRUE(check_rfc3339(good)) << good;
  for (const char* bad :
       {"yesterday", "2026-12-17", "2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-17T24:00:00Z",
        "2026-12-17T10:00:00", "2026-12-17T10:00:00.Z", "2026-12-17T10:00:00+0900"})
    EXPECT_FALSE(check_rfc3339(bad)) << bad;
}

TEST(Manifest, EndpointMustBeHttpsOrLoopback) {
  struct Case {
    const char* endpoint;
    bool accepted;
  };
  for (const Case& c : std::initializer_list<Case>{{"https://api.example.com/desktop/latest.json", true},
                                                   {"http://127.0.0.1:8787/desktop/latest.json", true},
                                                   {"http://localhost/desktop/latest.json", true},
                                                   {"http://[::1]:9/latest.json", true},
                                                   {"http://api.example.com/desktop/latest.json", false},
                                                   {"http://127.example.com/latest.json", false},
                                                   {"http://127.0.0.1.example.com/latest.json", false},
                                                   {"http://user@127.0.0.1@evil.example/latest.json", false},
                                                   {"ftp://127.0.0.1/latest.json", false}}) {
    auto ok = check_endpoint(c.endpoint);
    EXPECT_EQ(ok.has_value(), c.accepted) << c.endpoint;
    if (!c.accepted) {
      EXPECT_EQ(ok.error(), "The configured updater endpoint must use a secure protocol like `https`.") << c.endpoint;
    }
  }
  EXPECT_EQ(check_endpoint("").error(), "Updater does not have any endpoints set.");
}

TEST(Settings, TheEnvironmentMovesTheEndpointOnlyToLoopbackAndNeverTheKey) {
  testing_support::ScopedEnv env;
  // Cleared first, so that a value set in the developer's shell does not pass for the built-in
  // endpoint that the cases below compare with.
  env.set("MORAVEND_UPDATE_ENDPOINT", std::nullopt);
  const UpdaterSettings built = built_in_settings();
  EXPECT_TRUE(check_endpoint(built.endpoint)) << built.endpoint;
  // Base64 turns three bytes into four characters, so 152 characters are 38 groups and stand for a
  // key file of 112 to 114 bytes. An empty or shortened key in the build fails here.
  EXPECT_EQ(built.pubkey.size(), 152u);
  EXPECT_EQ(built.current_version, MORAVEND_VERSION);
  struct Case {
    const char* value;
    bool taken;
  };
  // The rule for the variable is narrower than check_endpoint: an https address on another host is
  // a valid endpoint there, yet is ignored here and the built-in one stays.
  for (const Case& c : std::initializer_list<Case>{{"http://127.0.0.1:9/desktop/latest.json", true},
                                                   {"https://localhost/latest.json", true},
                                                   {"https://updates.example.com/latest.json", false},
                                                   {"http://10.0.0.1/latest.json", false},
                                                   {"file:///tmp/latest.json", false}}) {
    env.set("MORAVEND_UPDATE_ENDPOINT", c.value);
    // The environment is read anew on each call, which lets one process go through all the cases.
    const UpdaterSettings s = built_in_settings();
    EXPECT_EQ(s.endpoint, c.taken ? std::string(c.value) : built.endpoint) << c.value;
    EXPECT_EQ(s.pubkey, built.pubkey) << c.value;
  }
}

// ---- minisign ------------------------------------------------------------------

class Minisign : public ::testing::Test {
 protected:
  // Making the key pairs runs minisign twice, so one Signer serves the whole suite. GoogleTest
  // calls this before the first fixture object is built, hence the static members; the helpers
  // below dereference signer_ and work only between set-up and tear-down.
  static void SetUpTestSuite() { signer_ = new Signer(); }
  static void TearDownTestSuite() {
    delete signer_;
    signer_ = nullptr;
  }
  static std::string pubkey(const char* name = "main") { return signer_->pubkey(name); }
  static std::string signature_file(const std::string& data, const char* key = "main", bool legacy = false) {
    // The trusted comment is fixed here because it is itself signed; one case below edits it and
    // expects a refusal.
    return signer_->signature_file(data, key, legacy, "release 0.2.0");
  }
  static Signer* signer_;
};
Signer* Minisign::signer_ = nullptr;

TEST_F(Minisign, VerifiesWhatMinisignSignedAndRefusesEveryAlteration) {
  const std::string data = "#!/bin/sh\necho installer for 0.2.0\n";
  const std::string good = signature_file(data);
  // Rebuilds the file with one line exchanged; index counts from 0, and at() throws if there is no
  // such line. The file must end in a newline: with none left to find, end would be npos and start
  // would wrap round to 0 instead of reaching the end.
  auto replace_line = [](std::string file, std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
      auto end = file.find('\n', start);
      lines.push_back(file.substr(start, end - start));
      start = end + 1;
    }
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // Changes only the first two bytes of the decoded signature line, which name the algorithm. The
  // key id and the signature bytes stay as they were, so a refusal can be put down to the
  // algorithm. The new name must also be two bytes long to keep the length.
  auto with_algorithm = [&](const std::string& file, std::string_view algorithm) {
    auto lines_end = file.find('\n');
    auto line2_end = file.find('\n', lines_end + 1);
    // The text strictly between the first two newlines: with newlines at 10 and 15 it takes 4
    // characters from position 11.
    std::string line = file.substr(lines_end + 1, line2_end - lines_end - 1);
    std::string bin = platform::from_base64(line).value();
    bin.replace(0, 2, algorithm);
    return replace_line(file, 1, to_base64(bin));
  };

  struct Case {
    std::string name;
    std::string data;
    std::string signature;  // base64 of the signature file
    std::string pubkey;
    std::string error;  // empty: verified
  };
  std::string changed = data;
  // Flips the lowest bit of the n in /bin, giving /bio, so the data keeps its length and differs
  // in a single bit.
  changed[5] ^= 1;
  // The expected texts also pin which check answers. A signature by the other key is reported as a
  // different key, not as a failed verification, and a key file that decodes but is too short gets
  // another text than one that is not base64. With the edited trusted comment the signature over
  // the data still holds; it is the second signature, covering the comment, that fails.
  const std::vector<Case> cases = {
      {"prehashed", data, to_base64(good), pubkey(), ""},
      {"legacy", data, to_base64(signature_file(data, "main", true)), pubkey(), ""},
      {"another key", data, to_base64(signature_file(data, "other")), pubkey(),
       "The signature was created with a different key than the one provided"},
      {"a changed byte", changed, to_base64(good), pubkey(), "The signature verification failed"},
      {"a changed byte, legacy", changed, to_base64(signature_file(data, "main", true)), pubkey(),
       "The signature verification failed"},
      {"an edited trusted comment", data, to_base64(replace_line(good, 2, "trusted comment: release 9.9.9")), pubkey(),
       "The signature verification failed"},
      {"signature not base64", data, "not*base64!", pubkey(), "The signature is not valid base64"},
      {"key not base64", data, to_base64(good), "%%%", "The public key is not valid base64"},
      {"truncated", data, to_base64(good.substr(0, good.size() / 2)), pubkey(), "Invalid encoding in minisign data"},
      {"algorithm Xx", data, to_base64(with_algorithm(good, "Xx")), pubkey(),
       "This signature algorithm is not supported by this implementation"},
      {"a key file that is no key", data, to_base64(good), to_base64("untrusted comment: x\nAAAA\n"),
       "Invalid encoding in minisign data"},
  };
  for (const Case& c : cases) {
    auto result = verify_minisign(c.data, c.pubkey, c.signature);
    // A result that holds a value has no error to read, so an unexpected success is turned into
    // the word "verified" and shows up as a plain mismatch.
    if (c.error.empty())
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
    else
      EXPECT_EQ(result ? std::string("verified") : result.error(), c.error) << c.name;
  }
}

// ---- installer -----------------------------------------------------------------

struct ZipEntry {
  std::string name;
  std::string bytes;
  std::optional<mode_t> unix_mode;  // external attributes, e.g. a link
};

// Builds the archive on disk with libzip and returns its bytes; the same path is used again by the
// next call, so only the returned copy lasts.
std::string make_zip(const TempDir& dir, const std::vector<ZipEntry>& entries) {
  auto path = dir / "made.zip";
  std::filesystem::remove(path);
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the entries must live until then, which is why the loop takes them by reference and not as
    // copies.
    zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t index = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << zip_strerror(z);
    // For Unix entries the mode sits in the upper 16 bits of the external attributes: a link with
    // 0777 is 0xA1FF and is stored as 0xA1FF0000. Without a mode libzip's default attributes
    // remain.
    if (e.unix_mode)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(*e.unix_mode) << 16);
  }
  // The archive is written only on closing, so the file can't be read back before this.
  EXPECT_EQ(zip_close(z), 0);
  return testing_support::read_file(path);
}

// The installer runs detached and can't be waited for, so its output file is polled for up to 200
// times 50 ms, about ten seconds. If it never appears the result is empty, and the caller's check
// of the line count fails.
std::vector<std::string> wait_for_lines(const std::filesystem::path& file) {
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the script's write to end
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Installer, StartsTheRightProgramWithTheUpdateArgumentsOrSaysWhyNot) {
  TempDir dir;
  testing_support::ScopedEnv env;
  const auto record = dir / "argv";
  env.set("MORAVEND_TEST_RECORD", record.string());
  // The script writes its own path and arguments, one per line, to a side file and then renames
  // it. The awaited name thus appears only once the content is complete.
  const std::string script =
      "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$MORAVEND_TEST_RECORD.tmp\"\n"
      "mv \"$MORAVEND_TEST_RECORD.tmp\" \"$MORAVEND_TEST_RECORD\"\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: started
  };
  // Entries ahead of the .run file matter too: plain files and folders are passed over, but a name
  // that leaves the folder is an error, and big.bin alone, with 5000 bytes, breaks the 4096 limit
  // though it packs to far less. The last case has a valid script start and fails only when the
  // system looks for its interpreter, so that error has to travel back to install.
  const std::vector<Case> cases = {
      {"script", script, ""},
      {"zip with a.txt and setup.run",
       make_zip(dir, {{"a.txt", "notes"}, {"bin/", "", std::nullopt}, {"setup.run", script}}), ""},
      {"zip without .run", make_zip(dir, {{"a.txt", "notes"}, {"setup.exe", "MZ"}}),
       "binary for the current target not found in the archive"},
      {"zip with ../x.run", make_zip(dir, {{"a.txt", "x"}, {"../x.run", script}}), "invalid archive entry: ../x.run"},
      {"zip with an absolute name", make_zip(dir, {{"/tmp/x.run", script}}), "invalid archive entry: /tmp/x.run"},
      {"zip with a link", make_zip(dir, {{"setup.run", "/bin/sh", S_IFLNK | 0777}}),
       "invalid archive entry: setup.run"},
      {"zip with a device", make_zip(dir, {{"dev.run", "", S_IFCHR | 0600}}), "invalid archive entry: dev.run"},
      {"zip over the cap", make_zip(dir, {{"big.bin", std::string(5000, 'x')}, {"setup.run", script}}),
       "Download exceeds the size limit of 4096 bytes"},
      {"random bytes", std::string("\x13\x37 random bytes"), "invalid updater binary format"},
      {"one byte", std::string("#"), "invalid updater binary format"},
      {"#!/nonexistent", "#!/nonexistent\n", "the installer could not be started: No such file or directory"},
  };
  // Counts the folders that start_installer makes under temp. A successful start leaves its
  // folder, since the program runs from it, so failures are compared with the count before the
  // call and not with zero.
  auto update_folders = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("moravend-update-")) ++n;
    return n;
  };
  for (const Case& c : cases) {
    // A record left by the previous case would end the wait at once and be taken for this one's.
    std::filesystem::remove(record);
    const int folders_before = update_folders();
    int exits = 0, cleanups = 0;
    UpdaterSettings settings;
    settings.program_args = {"--from", "two words"};
    settings.temp_folder = dir.path().string();
    settings.installer_cap = 4096;
    settings.before_exit = [&] { ++cleanups; };
    // Without an exit hook install ends the process with _Exit(0), which would take the test
    // program with it.
    settings.exit = [&] { ++exits; };
    auto updater = make_updater(settings);
    // install makes no use of the release, so its address and signature can stay empty; the
    // signature check belongs to download.
    auto result = updater->install(Release{"0.2.0", std::nullopt, "", ""}, c.bytes);
    if (!c.error.empty()) {
      EXPECT_EQ(result ? std::string("installed") : result.error(), c.error) << c.name;
      EXPECT_EQ(exits + cleanups, 0) << c.name << ": the program stays";
      EXPECT_EQ(update_folders(), folders_before) << c.name << ": nothing of a failed start is left behind";
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(exits, 1) << c.name;
    EXPECT_EQ(cleanups, 1) << c.name;
    auto argv = wait_for_lines(record);
    // Seven lines are the program's path, the four fixed arguments and the two from program_args.
    // "two words" arriving as one line shows that no shell split the arguments.
    ASSERT_EQ(argv.size(), 7u) << c.name;
    EXPECT_TRUE(argv[0].ends_with("/moravend-installer.run")) << argv[0];
    EXPECT_TRUE(argv[0].starts_with(dir.path().string())) << argv[0];
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--from", "two words"}))
        << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(argv[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    EXPECT_EQ(testing_support::read_file(argv[0]), script) << c.name;
  }
}

// ---- poller --------------------------------------------------------------------

// Offers what its script says, one answer per check, on a clock that the
// poller's sleeps move forward.
class ScriptedUpdater final : public Updater {
 public:
  using Answer = Result<std::optional<Release>>;
  // The clock belongs to the test and is held by reference, so it must outlive the updater; the
  // sleep hook moves the same one.
  ScriptedUpdater(std::chrono::seconds& now, std::vector<Answer> answers) : now_(now), answers_(std::move(answers)) {}

  Answer check() override {
    // Noted before the clock moves, so it is the start of the check and not its end.
    checks.push_back(now_);
    now_ += std::chrono::seconds(7);
    // Throws when the poller checks more often than the script has answers.
    Answer a = answers_.at(next_++);
    return a;
  }
  Result<std::string> download(const Release& r) override {
    ++downloads;
    now_ += std::chrono::seconds(60);
    return "bytes of " + r.version;
  }
  Result<void> install(const Release&, std::string) override { return {}; }

  std::vector<std::chrono::seconds> checks;
  int downloads = 0;

 private:
  std::chrono::seconds& now_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
};

TEST(Poller, PreparesAtFourSecondsThenThreeHoursAfterEachEndAndAnnouncesEveryReadyUpdate) {
  using std::chrono::seconds;
  seconds now{0};
  const Release r020{"0.2.0", "  \n", "http://127.0.0.1:1/a.run", "sig"};
  const Release r030{"0.3.0", "Faster", "http://127.0.0.1:1/b.run", "sig"};
  auto updater = std::make_shared<ScriptedUpdater>(
      now, std::vector<ScriptedUpdater::Answer>{std::optional<Release>(r020), std::optional<Release>{},
                                                std::unexpected(std::string("no network")),
                                                std::optional<Release>(r020), std::optional<Release>(r030)});
  Updates updates(updater);
  std::vector<seconds> sleeps;
  std::vector<std::pair<seconds, std::string>> events;
  PollHooks hooks;
  // No real time passes. The first call is the start-up delay and each later one ends a cycle, so
  // returning false on the sixth call stops poll after five cycles.
  hooks.sleep = [&](seconds s) {
    sleeps.push_back(s);
    now += s;
    return sleeps.size() <= 5;
  };
  // Running the job at once keeps everything on the test's thread, so the unguarded clock and
  // counters are safe to share and the times are exact.
  hooks.post = [](std::function<void()> job) { job(); };
  hooks.emit = [&](const std::string& payload) { events.emplace_back(now, payload); };
  poll(updates, hooks);

  // Cycles: 0.2.0 downloaded (7 s check + 60 s download), none, a failure,
  // 0.2.0 again from the slot (check only), 0.3.0 downloaded.
  EXPECT_EQ(updater->checks,
            (std::vector<seconds>{seconds(4), seconds(4 + 67 + 10800), seconds(4 + 67 + 10807 + 10800),
                                  seconds(4 + 67 + 2 * 10807 + 10800), seconds(4 + 67 + 3 * 10807 + 10800)}));
  // The pause is the same however long a cycle took, so it counts from the cycle's end: the first
  // ends at 71 s and the next check comes at 10871 s.
  EXPECT_EQ(sleeps, (std::vector<seconds>{seconds(4), seconds(10800), seconds(10800), seconds(10800), seconds(10800),
                                          seconds(10800)}));
  // Five checks lead to two downloads, because the second offer of 0.2.0 is served from the bytes
  // already kept.
  EXPECT_EQ(updater->downloads, 2);
  // The cycle without an offer and the failed one announce nothing, while the repeated 0.2.0 is
  // announced again with the same payload.
  ASSERT_EQ(events.size(), 3u);
  // The notes of 0.2.0 are only white space, so the page receives null.
  EXPECT_EQ(events[0].second, R"({"version":"0.2.0","notes":null,"on_quit":false})");
  EXPECT_EQ(events[0].first, seconds(4 + 67));
  EXPECT_EQ(events[1].second, events[0].second);
  EXPECT_EQ(events[2].second, R"({"version":"0.3.0","notes":"Faster","on_quit":false})");
}

// White space includes the ideographic and the no-break space, which a test byte by byte for ASCII
// blanks would miss. Notes that hold anything else are passed on untrimmed, as " x " shows.
TEST(Describe, NotesOnlyWhenTheyHoldMoreThanWhiteSpace) {
  struct Case {
    std::optional<std::string> notes;
    std::optional<std::string> described;
  };
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, std::nullopt},
                                                   {"", std::nullopt},
                                                   {"  \n\t\r\n", std::nullopt},
                                                   {"\u3000\u00a0", std::nullopt},
                                                   {" x ", " x "},
                                                   {"\n修正\n", "\n修正\n"}}) {
    UpdateInfo info = describe_update(Release{"0.2.0", c.notes, "", ""});
    EXPECT_EQ(info.notes, c.described) << (c.notes ? *c.notes : "(none)");
    EXPECT_FALSE(info.on_quit);
  }
}

}  // namespace
}  // namespace updates
