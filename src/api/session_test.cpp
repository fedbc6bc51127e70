// session.json on disk and the sign-in, sign-up and session check flows.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/service_for_test.hpp"
#include "support/child.hpp"

namespace {

using testing_support::read_file;
using testing_support::ServiceTest;
using testing_support::write_file;

// Both texts are spelled out again because the originals sit in session.cpp's unnamed namespace. A
// change of wording there has to be repeated here, along with the byte counts at the end of
// RefusalsMapToTexts.
const std::string kNotVerified =
    "メールアドレスの確認がまだです。届いている確認メールのリンクを開いてから、もう一度ログインしてください。\n"
    "迷惑メールフォルダに入っていることがあります。";
const std::string kConfirmationSent =
    "確認メールを送りました。届いたメールのリンクを開いてから、ログインしてください。\n"
    "数分たっても届かないときは、迷惑メールフォルダを見てください。";

// Permission bits only, without the file type. stat follows links, and a path it cannot read
// leaves the zeroed struct, so the result is 0 and a comparison with 0600 fails.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SessionFile, SavedPrivateWithProtectedTokenAndLoadsBack) {
  testing_support::FakeHome home;
  records::Session s{"secret-token-123", "a@example.com", "写真家", "http://127.0.0.1:1"};
  ASSERT_TRUE(api::save_session(s));
  auto path = api::session_path().value();
  EXPECT_EQ(path, home.data_folder() / "session.json");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(home.home() / ".local/state/moravend/desktop/token.key"), 0600u);
  std::string text = read_file(path);
  // Searches the raw file text, so a token in the clear would be found under whatever key it was
  // stored.
  EXPECT_EQ(text.find("secret-token-123"), std::string::npos);
  auto stored = records::parse_session(text).value();
  // Writing the parsed record out again gives the same bytes, so the file holds nothing beyond the
  // record in its standard form.
  EXPECT_EQ(text, records::session_file_text(stored));
  EXPECT_EQ(stored.email, "a@example.com");
  // stored still has the protected token; load_session opens it, and the whole record has to equal
  // the one saved.
  EXPECT_EQ(api::load_session(), s);
  // A file made readable by others is put back to 0600 on the next save.
  ::chmod(path.c_str(), 0644);
  // The save renames a new 0600 file over the old one, so the loosened mode goes away with the old
  // file.
  ASSERT_TRUE(api::save_session(s));
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(SessionFile, LoadCases) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    bool loads;
  };
  // The two cases that load hold a token that was never protected: it cannot be opened and is
  // therefore used as stored. The others fail in the UTF-8 check or in the parser, or have no
  // file.
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"plain token", R"({"token":"plain","email":"e","name":"n","api_base":"b"})", true},
      {"keys reordered, extra key, trailing space",
       "{\"api_base\":\"b\",\"x\":1,\"name\":\"n\",\"email\":\"e\",\"token\":\"plain\"}\n \n", true},
      {"missing api_base", R"({"token":"plain","email":"e","name":"n"})", false},
      {"number as name", R"({"token":"plain","email":"e","name":5,"api_base":"b"})", false},
      {"trailing garbage", R"({"token":"plain","email":"e","name":"n","api_base":"b"}x)", false},
      {"not UTF-8", "{\"token\":\"\xff\",\"email\":\"e\",\"name\":\"n\",\"api_base\":\"b\"}", false},
  };
  for (const auto& c : cases) {
    testing_support::FakeHome home;
    auto path = home.data_folder() / "session.json";
    if (c.content) {
      std::filesystem::create_directories(path.parent_path());
      write_file(path, *c.content);
    }
    // session_path creates the data folder on the way, which is why the folder is expected below
    // even in the case without a file.
    auto s = api::load_session();
    EXPECT_EQ(s.has_value(), c.loads) << c.name;
    if (s) {
      // Both loading cases give the same record: key order, the extra key and trailing white space
      // leave no trace.
      EXPECT_EQ(*s, (records::Session{"plain", "e", "n", "b"})) << c.name;
    }
    // Loading creates the data folder and never removes a bad file.
    EXPECT_TRUE(std::filesystem::is_directory(home.data_folder())) << c.name;
    EXPECT_EQ(std::filesystem::exists(path), c.content.has_value()) << c.name;
  }
}

TEST(SessionFile, PlainTokenIsProtectedOnNextSave) {
  testing_support::FakeHome home;
  // Calling session_path first also creates the data folder, so the plain file can be written into
  // it.
  auto path = api::session_path().value();
  write_file(path, R"({"token":"plain-token","email":"e","name":"n","api_base":"b"})");
  auto s = api::load_session().value();
  ASSERT_TRUE(api::save_session(s));
  EXPECT_EQ(read_file(path).find("plain-token"), std::string::npos);
  EXPECT_EQ(api::load_session()->token, "plain-token");
  // Under a lost key the stored text is taken as the token, as a plain one is.
  std::filesystem::remove(home.home() / ".local/state/moravend/desktop/token.key");
  // Parsed straight from the file, so this token is still the sealed text. With the key gone
  // load_session cannot open it and has to return the same text, not an empty result.
  auto stored = records::parse_session(read_file(path)).value();
  EXPECT_EQ(api::load_session()->token, stored.token);
}

TEST(SessionFile, KeyIsCreatedWholeOnceAndABrokenOneIsReplaced) {
  testing_support::FakeHome home;
  const auto key = home.home() / ".local/state/moravend/desktop/token.key";
  // Several savers at once on first use: all succeed and share one key.
  std::vector<std::thread> savers;
  // Atomic because eight threads may count at once. The failures are counted here and checked
  // after the joins.
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i)
    savers.emplace_back([&] {
      if (!api::save_session({"tok", "e", "n", "b"})) ++failures;
    });
  for (auto& t : savers) t.join();
  EXPECT_EQ(failures, 0);
  // This is the proof of one shared key: had a saver sealed its token under a key that another one
  // then replaced, the load would give the sealed text instead of "tok".
  EXPECT_EQ(api::load_session()->token, "tok");
  EXPECT_EQ(mode_of(key), 0600u);
  // An empty key file (a crash while it was being written) does not lock the
  // user out of signing in for good.
  write_file(key, "");
  ASSERT_TRUE(api::save_session({"tok2", "e", "n", "b"}));
  // Shows that the replacement key was really stored: the token was sealed under it and opens
  // again with it.
  EXPECT_EQ(api::load_session()->token, "tok2");
  EXPECT_EQ(mode_of(key), 0600u);
  // A whole key is 32 bytes, so neither the empty file nor a partly written key is left.
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
}

TEST(SessionFile, ClearIgnoresMissingFile) {
  testing_support::FakeHome home;
  // Nothing has been saved yet. clear_session takes the removal's error code and ignores it, so
  // the call must simply return.
  api::clear_session();
  ASSERT_TRUE(api::save_session({"t", "e", "n", "b"}));
  api::clear_session();
  EXPECT_FALSE(api::load_session());
}

TEST(SessionFile, NoDataFolderIsReported) {
  testing_support::ScopedEnv env;
  // With HOME unset and a relative XDG_DATA_HOME there is no usable place for the data folder, so
  // session_path fails before anything is protected or written.
  env.set("HOME", std::nullopt);
  env.set("XDG_DATA_HOME", "relative/path");
  auto r = api::save_session({"t", "e", "n", "b"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "アプリデータディレクトリを解決できません");
  // load_session has no error to give: the same failure becomes "no session".
  EXPECT_FALSE(api::load_session());
}

using testing_support::names_in;

// A save that cannot be finished (a full disk, a size limit) keeps the stored
// session: the user stays signed in.
TEST(SessionFile, AFailedSaveKeepsThePreviousSession) {
  testing_support::FakeHome home;
  const records::Session before{"old-token", "a@example.com", "A", "http://127.0.0.1:1"};
  ASSERT_TRUE(api::save_session(before));
  // Run in a child process so that the size limit binds the failing save and not the rest of the
  // test; the outcome comes back as a string.
  const std::string saved = testing_support::in_child([] {
    // The JSON keys of a session alone take more than 16 bytes, so the write must break off
    // whatever the values are.
    testing_support::FileSizeLimit limit(16);
    auto r = api::save_session({"new-token", "b@example.com", "B", "http://127.0.0.1:2"});
    return r ? std::string("saved") : r.error();
  });
  EXPECT_EQ(saved, "File too large (os error 27)");
  // The bytes go to a temporary file first, and the rename that would replace the old session is
  // never reached.
  EXPECT_EQ(api::load_session(), before);
  // Comparing the whole set of names also rules out a lock file beside the session.
  EXPECT_EQ(names_in(home.data_folder()), std::set<std::string>{"session.json"}) << "no temporary file is left";
}

// Something other than a plain file at session.json: loading gives no session
// at once (a FIFO used to block every command) and saving is refused whole.
TEST(SessionFile, APathThatIsNoPlainFileIsRefused) {
  struct Case {
    const char* name;
    // Puts the obstacle at session. elsewhere lies outside the data folder and is used by the link
    // case alone. The lambdas capture nothing, so they convert to this plain function pointer.
    void (*plant)(const std::filesystem::path& session, const std::filesystem::path& elsewhere);
  };
  const Case cases[] = {
      {"fifo", [](const auto& session, const auto&) { ::mkfifo(session.c_str(), 0600); }},
      {"link to another file",
       [](const auto& session, const auto& elsewhere) {
         // A complete, loadable session: when the load still finds none, the link is the reason
         // and not the content behind it.
         write_file(elsewhere, R"({"token":"t","email":"e","name":"n","api_base":"b"})");
         std::filesystem::create_symlink(elsewhere, session);
       }},
      {"folder", [](const auto& session, const auto&) { std::filesystem::create_directories(session); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeHome home;
    // Also creates the data folder, so that plant has a place to put its entry.
    const auto session = api::session_path().value();
    const auto elsewhere = home.home() / "elsewhere.json";
    c.plant(session, elsewhere);
    // SIGALRM ends the process by default, so the call that might block runs in a child and the
    // test itself lives on to report it.
    const std::string loaded = testing_support::in_child([] {
      ::alarm(10);  // a blocked read fails the test instead of hanging it
      return api::load_session() ? std::string("loaded") : std::string("no session");
    });
    EXPECT_EQ(loaded, "no session");
    const std::string saved = testing_support::in_child([] {
      ::alarm(10);
      auto r = api::save_session({"t2", "e2", "n2", "b2"});
      return r ? std::string("saved") : r.error();
    });
    // The save looks at the entry with lstat, which does not follow links, so a link to a regular
    // file is refused like the FIFO and the folder.
    EXPECT_EQ(saved, session.string() + ": 通常のファイルではありません");
    // True in the link case alone. The target has to be unchanged: a save that wrote through the
    // link would have put the "t2" session there.
    if (std::filesystem::exists(elsewhere)) {
      EXPECT_EQ(read_file(elsewhere), R"({"token":"t","email":"e","name":"n","api_base":"b"})");
    }
  }
}

// A FIFO planted at token.key: the session still loads at once (its token as
// stored, as under a lost key) and a save is refused, neither waiting on it.
TEST(SessionFile, AFifoAtTheKeyBlocksNeitherLoadNorSave) {
  testing_support::FakeHome home;
  // A first save creates the key and a token sealed under it, before the key's place is taken by
  // the FIFO.
  ASSERT_TRUE(api::save_session({"tok", "e", "n", "b"}));
  const auto key = home.home() / ".local/state/moravend/desktop/token.key";
  std::filesystem::remove(key);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  // Read from the file directly rather than through load_session, so it is the sealed text that
  // the load is expected to fall back to.
  const std::string sealed = records::parse_session(read_file(api::session_path().value())).value().token;
  const std::string loaded = testing_support::in_child([] {
    ::alarm(10);  // a blocked read fails the test instead of hanging it
    auto s = api::load_session();
    return s ? s->token : std::string("no session");
  });
  EXPECT_EQ(loaded, sealed);
  const std::string saved = testing_support::in_child([] {
    ::alarm(10);
    auto r = api::save_session({"t2", "e2", "n2", "b2"});
    return r ? std::string("saved") : r.error();
  });
  // The error comes from protecting the token, a step that save_session takes before it locks or
  // replaces session.json.
  EXPECT_EQ(saved, "Invalid argument (os error 22)");
  EXPECT_TRUE(std::filesystem::is_fifo(key)) << "the FIFO is not replaced by a key of ours";
}

// Saves from this process and another one while a reader parses the file over
// and over: every read finds one whole session.
TEST(SessionFile, ReadersNeverSeeAHalfWrittenFile) {
  testing_support::FakeHome home;
  ASSERT_TRUE(api::save_session({"t0", "e0", "n0", "b0"}));
  const auto path = api::session_path().value();
  constexpr int kSaves = 150;
  // Returns the first error, or "ok" after kSaves saves. who and the counter make each session
  // distinct, for example token-child0 and token-thread0, and the text lengths vary between saves.
  const auto save_many = [](const std::string& who) {
    for (int i = 0; i < kSaves; ++i) {
      const std::string n = who + std::to_string(i);
      auto r = api::save_session({"token-" + n, n + "@example.com", "name " + n, "http://127.0.0.1:1"});
      if (!r) return r.error();
    }
    return std::string("ok");
  };
  // The second process competes for the folder's lock, which the thread alone would not show: the
  // lock has to hold between programs as well.
  testing_support::Child other([&] { return save_many("child"); });
  std::atomic<bool> done{false};
  std::string in_process;
  std::jthread writer([&] {
    in_process = save_many("thread");
    // Set after in_process has its value, and also when a save failed, so the reading loop below
    // ends either way.
    done = true;
  });
  int reads = 0;
  int broken = 0;
  // At least 100 reads, even when the thread finishes quickly. The child may still be saving when
  // the loop ends; wait below collects it.
  while (!done || reads < 100) {
    ++reads;
    // Reads the file without taking the lock, so whole sessions here are owed to the rename alone.
    // The first save above ensures that there is a file from the first read on.
    if (!records::parse_session(read_file(path))) ++broken;
  }
  // in_process is a plain string, so the thread is joined before it is read.
  writer.join();
  EXPECT_EQ(other.wait(), "ok");
  EXPECT_EQ(in_process, "ok");
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
  // After 300 saves in the two writers no temporary file may be left over.
  EXPECT_EQ(names_in(home.data_folder()), std::set<std::string>{"session.json"});
}

using SignIn = ServiceTest;

TEST_F(SignIn, SignUpThenSignInSaveTheSessionWithTrimmedBase) {
  // The two extra slashes have to vanish both from the stored api_base and from the request target
  // checked below.
  auto up = api::sign_up(service.base() + "//", "new@example.com", "password-xyz", "新人");
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(up->api_base, service.base());
  EXPECT_EQ(up->name, "新人");
  EXPECT_EQ(api::load_session(), *up);
  auto log = service.requests();
  // SetUp cleared the log after its own calls, so this one entry is the sign-up: it saves its
  // session without asking the service again.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target"], "/api/auth/sign-up/email");
  // sign_up lists the password before the name, but the JSON object sorts its keys, so the name
  // comes first on the wire.
  EXPECT_EQ(log[0]["body"], R"({"email":"new@example.com","name":"新人","password":"password-xyz"})");
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");

  auto in = api::sign_in(service.base(), "new@example.com", "password-xyz");
  ASSERT_TRUE(in) << in.error();
  // The service gives each sign-in a token of its own, so the next check shows that the stored
  // session was replaced and not merely kept.
  EXPECT_NE(in->token, up->token);
  EXPECT_EQ(api::load_session(), *in);
  EXPECT_TRUE(api::check_session(*in));
}

TEST_F(SignIn, RefusalsMapToTexts) {
  // A stored session survives every failed sign-in.
  ASSERT_TRUE(api::save_session({"kept", "e", "n", service.base()}));
  EXPECT_EQ(api::sign_in(service.base(), "photographer@example.com", "wrong").error(),
            "メールアドレスかパスワードが違います");
  EXPECT_EQ(api::sign_up(service.base(), "photographer@example.com", "password-123", "x").error(),
            "このメールアドレスは登録済みです");
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The known messages are matched letter for letter: "Invalid email or password" is translated,
  // while the same words with a small i pass through unchanged. A refusal without a message string
  // falls back to the status. Under 200, a missing email is a parse error, and a null or absent
  // token means that a confirmation mail was sent.
  const Case cases[] = {
      {403, R"({"message":"Email not verified"})", kNotVerified},
      {401, R"({"message":"Invalid email or password"})", "メールアドレスかパスワードが違います"},
      {400, R"({"message":"invalid email or password"})", "invalid email or password"},
      {400, R"({"message":"パスワードが短すぎます"})", "パスワードが短すぎます"},
      {400, R"({"error":"bad"})", "認証に失敗しました (HTTP 400 Bad Request)"},
      {500, "<html>", "認証に失敗しました (HTTP 500 Internal Server Error)"},
      {200, R"({"token":"t","user":{"name":"n"}})", "応答を解釈できません: "},
      {200, R"({"token":null,"user":{"name":"n","email":"e"}})", kConfirmationSent},
      {200, R"({"user":{"name":"n","email":"e"}})", kConfirmationSent},
  };
  for (const auto& c : cases) {
    // The planted reply takes the place of the real one, so the result depends on status and body
    // and not on the credentials.
    service.fault({{"path", "/api/auth/sign-in/email"}, {"status", c.status}, {"body", c.body}});
    auto r = api::sign_in(service.base(), "photographer@example.com", "password-123");
    ASSERT_FALSE(r) << c.body;
    // An expected text ending in ": " is just the prefix: the parser's own wording follows, and it
    // has to name the missing field, email.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
      EXPECT_NE(r.error().find("email"), std::string::npos) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
    // Holds for the cases with status 200 too, because post_auth saves only after it has both a
    // parsed reply and a token.
    EXPECT_EQ(api::load_session()->token, "kept") << c.body;
  }
  EXPECT_EQ(kNotVerified.size(), 226u);
  // size() counts UTF-8 bytes. This text has 71 Japanese characters of three bytes each and one
  // newline: 213 + 1 = 214.
  EXPECT_EQ(kConfirmationSent.size(), 214u);
}

TEST_F(SignIn, VerificationRequiredFlow) {
  // From here on a sign-up succeeds without giving a token, which post_auth reports as an error
  // with the confirmation text.
  service.control("POST", "/_control/settings", {{"require_verification", true}});
  auto up = api::sign_up(service.base(), "v@example.com", "password-xyz", "V");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), kConfirmationSent);
  // Without a token there is nothing to store, so no session file may appear.
  EXPECT_FALSE(api::load_session());
  EXPECT_EQ(api::sign_in(service.base(), "v@example.com", "password-xyz").error(), kNotVerified);
  service.control("POST", "/_control/verify", {{"email", "v@example.com"}});
  EXPECT_TRUE(api::sign_in(service.base(), "v@example.com", "password-xyz"));
}

TEST_F(SignIn, CheckSessionOutcomes) {
  // The trailing "/" is deliberate: check_session trims it for the URL but hands the record back
  // as it was passed in.
  records::Session s{token, "photographer@example.com", "Photographer", service.base() + "/"};
  ASSERT_TRUE(api::save_session(s));
  auto ok = api::check_session(s);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, s);  // the trailing "/" stays
  // Not "//api/me", as the untrimmed base would give.
  EXPECT_EQ(only_request()["target"], "/api/me");

  service.fault({{"path", "/api/me"}, {"status", 403}, {"body", R"({"message":"no"})"}});
  EXPECT_EQ(api::check_session(s).error(), "セッション確認に失敗 (HTTP 403 Forbidden)");
  // A refusal other than 401 says nothing certain about the token, so the user stays signed in.
  EXPECT_TRUE(api::load_session());

  // Changes the local copy only; the file keeps the working session. The address stands for a
  // service that cannot be reached.
  s.api_base = "http://127.0.0.1:1";
  auto refused = api::check_session(s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("APIサーバーに接続できません: error sending request")) << refused.error();
  // Being offline must not sign the user out.
  EXPECT_TRUE(api::load_session());

  s.api_base = service.base();
  s.token = "not-a-valid-token";
  // The file has to hold this very session: a refused check deletes it only when the stored record
  // equals the checked one.
  ASSERT_TRUE(api::save_session(s));
  EXPECT_EQ(api::check_session(s).error(), "セッションの有効期限が切れています");
  EXPECT_FALSE(api::load_session());
  // load_session also gives nothing for an unreadable file, so the removal itself is checked here.
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "session.json"));
}

// A refused check removes session.json only while the file still holds the
// session that was checked: one saved by a sign-in while the check waited for
// its answer is not the refused one and stays.
TEST_F(SignIn, ARefusedCheckRemovesOnlyTheSessionItChecked) {
  const records::Session refused{"stale-token", "photographer@example.com", "Photographer", service.base()};
  // Differs in the email alone, with the same token, to show that the whole record is compared.
  records::Session other_account = refused;
  other_account.email = "someone.else@example.com";
  const auto path = home.data_folder() / "session.json";
  // Saves for real and returns the file's text, with the token sealed under this home's key.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  const auto saved_text = [&](const records::Session& s) {
    EXPECT_TRUE(api::save_session(s));
    return read_file(path);
  };
  struct Case {
    std::string name;
    std::optional<std::string> on_disk;  // none: no file
    bool stays;
  };
  // The texts are gathered before the loop and share one home and key, so the sealed ones still
  // open when a case writes them back.
  const Case cases[] = {
      {"the checked session", saved_text(refused), false},
      {"the checked session with its token in the clear", records::session_file_text(refused), false},
      {"a later sign-in's session", saved_text({token, refused.email, refused.name, service.base()}), true},
      {"the checked token of another account", records::session_file_text(other_account), true},
      {"no session", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case, or saved_text, left behind; the case without a file depends
    // on it.
    std::filesystem::remove(path);
    if (c.on_disk) write_file(path, *c.on_disk);
    // The caller gets the same error in each case: whether the file goes or stays does not change
    // the answer about the checked session.
    EXPECT_EQ(api::check_session(refused).error(), "セッションの有効期限が切れています");
    EXPECT_EQ(std::filesystem::exists(path), c.stays);
    if (c.stays) {
      // Byte for byte, so a session that stays is not rewritten either, not even to protect a
      // token stored in the clear.
      EXPECT_EQ(read_file(path), *c.on_disk);
    }
  }
}

}  // namespace
