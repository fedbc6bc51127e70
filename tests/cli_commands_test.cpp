// The subcommands in process against the stand-in service: what each prints on
// standard output and standard error, its exit code, and what it leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "api/api.hpp"
#include "cli/cli.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {

using testing_support::FakeHome;
using testing_support::StandIn;
using testing_support::TempDir;

// Runs subcommands by calling cli::run directly with string streams, so each test can compare exit
// code, standard output and standard error exactly. The fixture holds a fake home, a fake service
// and a temporary folder; a login stores the session that later commands in the same test pick up.
// Tests move the service on through its control path where another person would act, such as
// choosing photos or approving a publication, and use faults for refusals. Throughout, exit code 1
// marks a command that failed and 2 a command line that was refused.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture for each test, so sessions, projects and files never carry over.
// Within one test they do, and the order of the cli calls matters.
class CliCommands : public ::testing::Test {
 protected:
  // Runs the command against the stand-in (the option `api` appended).
  Outcome cli(std::vector<std::string> args) {
    args.push_back("--api");
    args.push_back(service_.base());
    std::ostringstream out, err;
    int code = cli::run(args, out, err);
    return {code, out.str(), err.str()};
  }

  // Signs up through the command line, so that the session is stored as a
  // user's would be.
  void sign_up() {
    Outcome o = cli({"login", "--email", "ph@example.com", "--password", "pw-12345", "--signup", "--name", "写真家"});
    ASSERT_EQ(o.code, 0) << o.err;
  }

  // Small JPEG photos made by ImageMagick.
  void make_photos(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    std::filesystem::create_directories(folder);
    for (const auto& name : names) {
      // The single quotes keep a path with spaces whole for the shell; a name holding a single
      // quote would break the command.
      std::string command = fmt::format("convert -size 64x48 xc:steelblue '{}' 2>/dev/null", (folder / name).string());
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
  }

  // Delivers the folder through the command line; the project's deliveries.
  void deliver(const std::string& project, const std::filesystem::path& folder) {
    Outcome o = cli({"deliver", "--folder", folder.string(), "--project", project});
    ASSERT_EQ(o.code, 0) << o.err;
  }

  // Needs a stored session, so sign_up or a login has to come first. The project is made with that
  // session's token and thus belongs to the same user the commands run as.
  std::string project_for_signed_in_user() {
    auto session = api::load_session();
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions returning
    // void. The empty token below keeps the code from reading a session that is not there.
    EXPECT_TRUE(session.has_value());
    return service_.create_project(session ? session->token : "", "式");
  }

  FakeHome home_;
  StandIn service_;
  TempDir dir_;
};

TEST_F(CliCommands, LoginPrintsWhoIsSignedInButNeverTheToken) {
  Outcome up = cli({"login", "--email", "a@example.com", "--password", "pw-12345", "--signup"});
  ASSERT_EQ(up.code, 0) << up.err;
  // Without --name the whole e-mail is the display name.
  EXPECT_EQ(
      up.out,
      fmt::format(R"({{"api_base":"{}","email":"a@example.com","name":"a@example.com"}})", service_.base()) + "\n");
  EXPECT_EQ(up.err, "");
  auto stored = api::load_session();
  ASSERT_TRUE(stored);
  // The token is read from the stored session, so the search looks for the real value and not for
  // a fixed sample.
  EXPECT_EQ(up.out.find(stored->token), std::string::npos);

  // A refused sign-in keeps the earlier session and prints nothing on stdout.
  Outcome wrong = cli({"login", "--email", "a@example.com", "--password"});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "error: メールアドレスかパスワードが違います\n");
  // The whole stored session is compared, not just its presence.
  EXPECT_EQ(api::load_session(), stored);

  Outcome in = cli({"login", "--email", "a@example.com", "--password", "pw-12345", "--name", "ignored"});
  ASSERT_EQ(in.code, 0) << in.err;
  // The account already has a name, so --name has no effect on a plain sign-in and the line equals
  // the one printed at sign-up.
  EXPECT_EQ(in.out, up.out);
}

TEST_F(CliCommands, ProjectsListsSummariesInRecordOrder) {
  sign_up();
  Outcome empty = cli({"projects"});
  EXPECT_EQ(empty.code, 0);
  // An empty list is printed as "[]" on one line, without the indentation used once there are
  // entries.
  EXPECT_EQ(empty.out, "[]\n");

  std::string id = project_for_signed_in_user();
  Outcome one = cli({"projects"});
  ASSERT_EQ(one.code, 0) << one.err;
  // The fragments pin key order and indentation together: project_id stands before code, which
  // sorting by name would reverse.
  EXPECT_TRUE(one.out.starts_with("[\n  {\n    \"project_id\": \"" + id + "\",\n    \"code\": ")) << one.out;
  EXPECT_NE(one.out.find("\"shot_on\": null,\n    \"claimed_count\": 0,"), std::string::npos) << one.out;
  EXPECT_TRUE(one.out.ends_with("    \"selection_count\": 0\n  }\n]\n")) << one.out;
}

TEST_F(CliCommands, TermsPrintSortedAndAgreementIsRecorded) {
  sign_up();
  std::string id = project_for_signed_in_user();

  // The service refuses the agreement: the terms stay printed above the error line.
  service_.fault({{"method", "POST"}, {"path", "/api/projects/" + id + "/terms/agree"}, {"status", 409},
                  {"body", {{"message", "Conflict"}}}});
  // The terms are read and printed before the agreement is sent, so the 409 leaves complete JSON
  // on standard output and a message on standard error.
  Outcome refused = cli({"terms", "--project", id, "--agree"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "{\n  \"agreed\": false,\n  \"set\": false,\n  \"terms\": null\n}\n");
  EXPECT_EQ(refused.err, "error: 同意に失敗: Conflict\n");

  // No terms yet: the agreement is recorded all the same, and delivery may start.
  Outcome none = cli({"terms", "--project", id, "--agree"});
  ASSERT_EQ(none.code, 0) << none.err;
  // A second call without --agree asks the service again, which shows that the agreement was
  // stored there and not just reported.
  EXPECT_EQ(cli({"terms", "--project", id}).out, "{\n  \"agreed\": true,\n  \"set\": false,\n  \"terms\": null\n}\n");

  // Setting terms takes the earlier agreement back: the next read prints agreed as false although
  // it was true just before.
  service_.control("POST", "/_control/projects/" + id + "/terms",
                   {{"terms", {{"tagging", false}, {"sns_post", true}, {"note", "顔なし"}, {"edit", false}}}});
  Outcome read = cli({"terms", "--project", id});
  ASSERT_EQ(read.code, 0) << read.err;
  // The keys went in as tagging, sns_post, note, edit and come out in alphabetical order, inside
  // the nested object too.
  EXPECT_EQ(
      read.out,
      "{\n  \"agreed\": false,\n  \"set\": true,\n  \"terms\": {\n    \"edit\": false,\n    \"note\": \"顔なし\",\n"
      "    \"sns_post\": true,\n    \"tagging\": false\n  }\n}\n");

  // A flag counts by presence, whatever value follows it.
  Outcome agree = cli({"terms", "--project", id, "--agree", "false"});
  ASSERT_EQ(agree.code, 0) << agree.err;
  // The confirmation follows the JSON on standard output, so with --agree the output as a whole is
  // not one JSON document.
  EXPECT_TRUE(agree.out.ends_with("}\n同意を記録しました\n")) << agree.out;
  EXPECT_NE(cli({"terms", "--project", id}).out.find("\"agreed\": true"), std::string::npos);
}

TEST_F(CliCommands, ServiceFailuresAreErrorLinesWithExitOne) {
  sign_up();
  std::string id = project_for_signed_in_user();
  // The folder /nowhere need not exist: export-approved asks the service first and fails there,
  // before the originals are looked at.
  const std::vector<std::vector<std::string>> commands = {
      {"projects"},
      {"terms", "--project", id},
      {"publish-status", "--project", id},
      {"request-publish", "--project", id},
      {"export-approved", "--project", id, "--originals", "/nowhere"},
  };
  for (const auto& args : commands) {
    // The prefix match covers the project list and every path below it, so one rule serves all
    // five commands. It is set after the project was created, which uses the same path.
    service_.fault(
        {{"path", "/api/projects"}, {"match", "prefix"}, {"status", 500}, {"body", {{"message", "壊れた"}}}});
    Outcome o = cli(args);
    EXPECT_EQ(o.code, 1) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    // The start of each message depends on the command; the shared ending shows that the service's
    // own text is passed on.
    EXPECT_TRUE(o.err.starts_with("error: ") && o.err.ends_with("に失敗: 壊れた\n")) << args[0] << ": " << o.err;
    // Removes whatever is left of the rule, so each pass starts with exactly one.
    service_.clear_faults();
  }
}

TEST_F(CliCommands, ImportFetchesTheSelectionBeforeRequiringOriginals) {
  sign_up();
  std::string id = project_for_signed_in_user();

  // The originals folder is valid here, so the missing selection is the one reason to fail, and it
  // gives exit code 1.
  Outcome not_yet = cli({"import", "--project", id, "--originals", dir_.path().string()});
  EXPECT_EQ(not_yet.code, 1);
  EXPECT_EQ(not_yet.err, "error: 選定結果はまだ届いていません\n");

  service_.control("POST", "/_control/projects/" + id + "/choose",
                   {{"selector", "花子"},
                    {"photos",
                     {{{"original_filename", "A.jpg"}, {"status", "keep"}, {"rating", 5}, {"comment", "好き"}},
                      {{"original_filename", "B.jpg"}, {"status", "keep"}},
                      {{"original_filename", "C.jpg"}, {"status", "reject"}},
                      {{"original_filename", "Z.jpg"}, {"status", "keep"}}}}});
  // The selection has arrived by now, so the command gets as far as the missing option. Exit code
  // 2 replaces the 1 of the call above.
  Outcome no_originals = cli({"import", "--project", id, "--selection", "abc"});
  EXPECT_EQ(no_originals.code, 2);
  EXPECT_EQ(no_originals.err, "error: --originals は必須です\n");

  // a.jpg is lower case on disk but A.jpg in the selection, which tests matching without regard to
  // case. Z.jpg is left out on purpose.
  make_photos(dir_ / "orig", {"a.jpg", "B.jpg", "C.jpg"});
  Outcome ok =
      cli({"import", "--project", id, "--originals", (dir_ / "orig").string(), "--dest", (dir_ / "out").string()});
  ASSERT_EQ(ok.code, 0) << ok.err;
  // Three photos are kept: A, B and Z. A and B are found and copied, Z is listed as missing, and
  // the rejected C counts nowhere. A alone has five stars and a comment.
  EXPECT_EQ(ok.out, fmt::format("{{\n  \"dest\": \"{}\",\n  \"keep_total\": 3,\n  \"copied\": 2,\n  \"five_star\": 1,\n"
                                "  \"missing\": [\n    \"Z.jpg\"\n  ],\n  \"csv_path\": \"{}\",\n  \"comments\": 1,\n"
                                "  \"raw_copied\": 0\n}}\n",
                                (dir_ / "out").string(), (dir_ / "out" / "selection.csv").string()));
  // The copy bears the name found on disk, a.jpg, not the spelling of the selection.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "five_star" / "a.jpg"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "keep" / "B.jpg"));
}

TEST_F(CliCommands, ImportFromAManifestFileNeedsNoSession) {
  // No sign_up here: the manifest file stands in for the service's answer, so the import runs
  // without an account.
  make_photos(dir_ / "orig", {"a.jpg"});
  testing_support::write_file(dir_ / "sel.json", R"({"schema":"selects.selection/v1","project_id":"P",
      "photos":[{"original_filename":"a.jpg","status":"keep","rating":2}]})");
  Outcome ok = cli({"import", "--project", "P", "--manifest", (dir_ / "sel.json").string(), "--originals",
                    (dir_ / "orig").string(), "--suffix", "v2"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  // Without --dest the output folder is created beside the originals folder, named after the
  // project with the suffix added.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "moravend_selected_P_v2" / "keep" / "a.jpg")) << ok.out;
}

TEST_F(CliCommands, AllMatchesCopiesEveryMatchingFileWhateverItsValue) {
  make_photos(dir_ / "orig", {"a.jpg"});
  // The file matches by its name without the extension; its content is no real RAW image, since
  // the import copies it as it is.
  testing_support::write_file(dir_ / "orig" / "a.dng", "raw bytes");
  testing_support::write_file(dir_ / "sel.json", R"({"schema":"selects.selection/v1","project_id":"P",
      "photos":[{"original_filename":"a.jpg","status":"keep"}]})");
  struct Case {
    std::vector<std::string> extra;
    bool jpeg_copied;
  };
  const std::vector<Case> cases = {
      {{}, false},  // a RAW match alone is copied by default
      {{"--all-matches"}, true},
      {{"--all-matches", "false"}, true},
  };
  for (const auto& c : cases) {
    // The number of extra arguments, 0, 1 or 2, gives each case a destination of its own, so no
    // case finds the files of another.
    const auto dest = dir_ / ("out" + std::to_string(c.extra.size()));
    std::vector<std::string> args = {"import",
                                     "--project",
                                     "P",
                                     "--manifest",
                                     (dir_ / "sel.json").string(),
                                     "--originals",
                                     (dir_ / "orig").string(),
                                     "--dest",
                                     dest.string()};
    // In the second case --all-matches is followed by the --api that cli appends, so the flag must
    // not take the next option for its value.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome o = cli(args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(std::filesystem::exists(dest / "keep" / "a.dng")) << c.extra.size();
    // By default the RAW file displaces the JPEG of the same name; with the flag both are copied.
    // raw_copied stays 1 either way.
    EXPECT_EQ(std::filesystem::exists(dest / "keep" / "a.jpg"), c.jpeg_copied) << c.extra.size();
    EXPECT_NE(o.out.find("\"raw_copied\": 1\n"), std::string::npos) << o.out;
  }
}

TEST_F(CliCommands, DeliveryThenPublicationRequestStatusAndExport) {
  sign_up();
  std::string id = project_for_signed_in_user();
  make_photos(dir_ / "finished", {"A.jpg", "B.jpg", "C.jpg"});
  make_photos(dir_ / "orig", {"A.jpg", "B.jpg", "C.jpg"});

  // Zero lanes is accepted and still delivers all three photos.
  Outcome delivered = cli({"deliver", "--folder", (dir_ / "finished").string(), "--project", id, "--lanes", "0"});
  ASSERT_EQ(delivered.code, 0) << delivered.err;
  EXPECT_TRUE(delivered.out.starts_with("{\n  \"project_id\": \"" + id + "\",\n  \"delivered\": 3,\n  \"failed\": []"))
      << delivered.out;
  EXPECT_EQ(delivered.out.find("\"kept\""), std::string::npos);
  // Progress goes to standard error, which keeps standard output pure JSON.
  EXPECT_NE(delivered.err.find("  done 3/3 \n"), std::string::npos) << delivered.err;

  // Names are matched exactly; no match sends nothing.
  Outcome nothing = cli({"request-publish", "--project", id, "--files", "a.jpg"});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.err, "error: 対象の納品がありません\n");

  // Having nothing approved is not a failure: exit code 0, a note on standard error, and no demand
  // for --originals yet.
  Outcome none_approved = cli({"export-approved", "--project", id});
  EXPECT_EQ(none_approved.code, 0);
  EXPECT_EQ(none_approved.out, "");
  EXPECT_EQ(none_approved.err, "掲載OKの写真はまだありません\n");

  // The list is split at commas and the outer spaces are trimmed, so exactly two requests are
  // created. B.jpg stays without one.
  Outcome requested = cli({"request-publish", "--project", id, "--files", " A.jpg,C.jpg "});
  ASSERT_EQ(requested.code, 0) << requested.err;
  EXPECT_EQ(requested.out, "{\n  \"created\": 2\n}\n");

  service_.control("POST", "/_control/projects/" + id + "/publish", {{"decision", "approved"}});
  Outcome status = cli({"publish-status", "--project", id});
  ASSERT_EQ(status.code, 0) << status.err;
  // B.jpg is delivered but was never requested, so it has no line. The trailing spaces are part of
  // the format.
  EXPECT_EQ(status.out, "approved      A.jpg  \napproved      C.jpg  \n");

  // With approved photos the originals folder is required, after the status fetch.
  Outcome no_originals = cli({"export-approved", "--project", id});
  EXPECT_EQ(no_originals.code, 2);
  EXPECT_EQ(no_originals.out, "");
  EXPECT_EQ(no_originals.err, "error: --originals は必須です\n");

  // ... and, like every option that names a file or folder, holds no NUL byte.
  for (const std::string option : {"--originals", "--dest"}) {
    // A good --originals comes first. When that option is the one under test it is given twice,
    // and the bad second value must still be refused.
    std::vector<std::string> args = {"export-approved", "--project", id, "--originals", (dir_ / "orig").string()};
    // The explicit length 2 keeps the NUL and the x after it; built from the literal alone, the
    // string would be empty and the path unchanged.
    args.insert(args.end(), {option, (dir_ / "orig").string() + std::string("\0x", 2)});
    Outcome cut = cli(args);
    EXPECT_EQ(cut.code, 2) << option;
    EXPECT_EQ(cut.err, "error: " + option + ": NUL文字を含むパスは使えません\n");
    // The default destination must not exist: the refusal comes before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir_ / ("moravend_selected_" + id))) << option;
  }

  // Every matching original is gathered, RAW or not.
  testing_support::write_file(dir_ / "orig" / "A.dng", "raw bytes");
  Outcome exported = cli({"export-approved", "--project", id, "--originals", (dir_ / "orig").string()});
  ASSERT_EQ(exported.code, 0) << exported.err;
  auto dest = dir_ / ("moravend_selected_" + id);
  // Both A files are gathered without --all-matches, unlike import, where the RAW file alone would
  // be copied.
  EXPECT_TRUE(std::filesystem::exists(dest / "keep" / "A.jpg")) << exported.out;
  EXPECT_TRUE(std::filesystem::exists(dest / "keep" / "A.dng"));
  // Reading the written manifest with the program's own parser shows that it can serve as input
  // again.
  auto written = records::parse_selection_manifest(testing_support::read_file(dest / "selection.json"));
  ASSERT_TRUE(written) << written.error();
  // Approval supplies no more than a name and the status keep; the remaining fields stay unset.
  const auto approved = [](const char* name) {
    return records::SelectionPhoto{name, std::nullopt, "keep", std::nullopt, std::nullopt, std::nullopt};
  };
  // Comparing the whole record also fixes the photo order and shows that B.jpg was not slipped in.
  EXPECT_EQ(
      *written,
      (records::SelectionManifest{
          "selects.selection/v1", id, "", "", std::nullopt, {approved("A.jpg"), approved("C.jpg")}, std::nullopt}));
  EXPECT_TRUE(std::filesystem::exists(dest / "keep" / "C.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dest / "keep" / "B.jpg"));
  // The counts are of photos, not files: A.jpg, A.dng and C.jpg are three files but count as two
  // copied.
  EXPECT_NE(exported.out.find("\"keep_total\": 2,\n  \"copied\": 2,"), std::string::npos) << exported.out;
}

// The system reads a path only up to a NUL byte: an option value holding one
// would name a shortened file or folder (and send a folder walk back to the
// shortened root below every subfolder). Such a command line is refused
// before anything is read, written, started or asked of the service.
TEST_F(CliCommands, PathOptionsHoldingANulByteAreRefused) {
  sign_up();
  make_photos(dir_ / "shoot", {"a.jpg"});
  // The manifest is valid and its photo exists, so in each case the NUL byte is the one thing that
  // can stop the command.
  testing_support::write_file(dir_ / "sel.json", R"({"schema":"selects.selection/v1","project_id":"P",
      "photos":[{"original_filename":"a.jpg","status":"keep"}]})");
  // Whatever a run would show through xdg-open is noted here instead.
  testing_support::write_file(dir_ / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
  ::chmod((dir_ / "bin" / "xdg-open").c_str(), 0755);
  testing_support::ScopedEnv env;
  // The fake folder goes in front, so its xdg-open is found first, while the shell tools it calls
  // are still found behind it.
  env.set("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
  // What stands before the NUL is an existing folder or file in most cases, so a path cut short
  // there would be usable and the mistake would go unseen.
  const auto cut = [](const std::filesystem::path& p) { return p.string() + std::string("\0x", 2); };
  const std::string shoot = (dir_ / "shoot").string(), manifest = (dir_ / "sel.json").string();
  struct Case {
    std::vector<std::string> args;
    std::string option;
  };
  // Each command appears with each of its path options in turn, the others being good, so the
  // message must name the right one. option is stored without its dashes.
  const std::vector<Case> cases = {
      {{"compress-upload", "--folder", cut(dir_ / "shoot"), "--title", "t"}, "folder"},
      {{"deliver", "--folder", cut(dir_ / "shoot"), "--project", "P"}, "folder"},
      {{"import", "--project", "P", "--manifest", cut(dir_ / "sel.json"), "--originals", shoot}, "manifest"},
      {{"import", "--project", "P", "--manifest", manifest, "--originals", cut(dir_ / "shoot")}, "originals"},
      {{"import", "--project", "P", "--manifest", manifest, "--originals", shoot, "--dest", cut(dir_ / "out")}, "dest"},
      {{"lightroom-classic", "--project", "P", "--manifest", cut(dir_ / "sel.json")}, "manifest"},
      {{"lightroom-classic", "--project", "P", "--manifest", manifest, "--source", cut(dir_ / "shoot")}, "source"},
  };
  // Taken after the set-up is complete, so any new name found later comes from the commands.
  const auto before = testing_support::names_in(dir_.path());
  // Drops the requests made by sign_up; otherwise the final comparison with an empty array would
  // fail.
  service_.clear_requests();
  for (const Case& c : cases) {
    Outcome o = cli(c.args);
    EXPECT_EQ(o.code, 2) << c.args[0] << " --" << c.option;
    EXPECT_EQ(o.out, "") << c.args[0] << " --" << c.option;
    EXPECT_EQ(o.err, "error: --" + c.option + ": NUL文字を含むパスは使えません\n");
  }
  EXPECT_EQ(testing_support::names_in(dir_.path()), before);
  // The fake xdg-open would have left a file named opened beside itself; its absence shows that
  // nothing was launched.
  EXPECT_EQ(testing_support::names_in(dir_ / "bin"), std::set<std::string>{"xdg-open"});
  EXPECT_EQ(service_.requests(), json::Value::array());
}

TEST_F(CliCommands, CompressUploadCreatesTheShootAndPrintsItsShareLink) {
  sign_up();
  make_photos(dir_ / "shoot", {"1.jpg", "2.jpg"});
  Outcome made = cli({"compress-upload", "--folder", (dir_ / "shoot").string(), "--title", "式", "--quality",
                      "--max-edge", "32", "--shot-on", "2026-05-17"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.out.find("\"share_url\": "), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("\"photo_count\": 2,\n  \"failed\": [],"), std::string::npos) << made.out;
  // The stage lines are on standard error; the space after 2/2 belongs to the format even when no
  // file name follows, as in the done line.
  EXPECT_NE(made.err.find("[compressing] 2/2 "), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("[done] 2/2 \n"), std::string::npos) << made.err;

  Outcome list = cli({"projects"});
  // No photographer was given on the command line, so the name comes from the signed-in account
  // that sign_up created.
  EXPECT_NE(list.out.find("\"photographer\": \"写真家\""), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"shot_on\": \"2026-05-17\""), std::string::npos) << list.out;

  Outcome empty_folder = cli({"compress-upload", "--folder", (dir_ / "none").string(), "--title", "t"});
  // A folder that does not exist is a failure of the run, with exit code 1; a path holding a NUL
  // byte is refused with 2.
  EXPECT_EQ(empty_folder.code, 1);
  EXPECT_TRUE(empty_folder.err.starts_with("error: フォルダが見つかりません: ")) << empty_folder.err;
}

}  // namespace
