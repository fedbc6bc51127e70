// The sign-in and session commands against the stand-in service, through the
// dispatcher as the UI calls them.
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "commands/commands.hpp"
#include "commands/handlers.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace commands {
namespace {

// Expected whole, line break included, when a 403 says "Email not verified"; sign-in and sign-up
// must both answer it.
const std::string kNotVerified =
    "メールアドレスの確認がまだです。届いている確認メールのリンクを開いてから、もう一度ログインしてください。\n"
    "迷惑メールフォルダに入っていることがあります。";
// Expected when a 200 reply carries a user but no token: the account exists, yet there is no
// session to store.
const std::string kConfirmationSent =
    "確認メールを送りました。届いたメールのリンクを開いてから、ログインしてください。\n"
    "数分たっても届かないときは、迷惑メールフォルダを見てください。";

class AuthCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = service_.sign_up_user("photographer@example.com", "password-123", "写真家");
    // Emptied after the set-up so that the request counts in the tests cover only what their
    // commands sent.
    service_.clear_requests();
  }

  Answer run(std::string_view name, json::Value args) { return call(name, std::move(args), app_); }
  json::Value sign_in_args(std::string password = "password-123") {
    // The slash added to the base is deliberate: the sign-in test expects the stored api_base
    // without it.
    return {{"apiBase", service_.base() + "/"}, {"email", "photographer@example.com"}, {"password", password}};
  }
  std::filesystem::path session_file() const { return home_.data_folder() / "session.json"; }
  std::string session_token_on_disk() {
    auto s = api::load_session();
    // Empty when no session loads, so a lost session shows up as a failed comparison with the
    // expected token instead of a bad dereference.
    return s ? s->token : "";
  }

  // Members are destroyed in reverse order, so the app, with any task still running, ends before
  // the service and the home folder it uses.
  testing_support::FakeHome home_;
  testing_support::StandIn service_;
  HeadlessApp app_;
  std::string token_;
};

TEST_F(AuthCommands, SignInAndSignUpAnswerAndStoreTheSession) {
  auto in = run("auth_sign_in", sign_in_args());
  ASSERT_TRUE(in) << in.error();
  auto session = json::from_text<records::Session>(*in);
  ASSERT_TRUE(session) << *in;
  EXPECT_EQ(session->email, "photographer@example.com");
  EXPECT_EQ(session->name, "写真家");
  EXPECT_EQ(session->api_base, service_.base());
  // Serializing the parsed session again must give the same text, so the answer holds nothing
  // beyond what the session type carries.
  EXPECT_EQ(*in, session_result_to_json(*session));
  EXPECT_EQ(api::load_session(), *session);

  // Signing up while signed in replaces the stored session: the file must afterwards name the new
  // user.
  auto up =
      run("auth_sign_up",
          {{"apiBase", service_.base()}, {"email", "new@example.com"}, {"password", "pw-new-1"}, {"name", "新人"}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(json::from_text<records::Session>(*up)->name, "新人");
  EXPECT_EQ(api::load_session()->email, "new@example.com");
}

TEST_F(AuthCommands, RefusalsReachTheUiAsTheirTexts) {
  // A known session is planted first, so every refusal below can be shown to leave it alone.
  ASSERT_TRUE(api::save_session({"kept", "e", "n", service_.base()}));
  struct Case {
    std::string label;
    json::Value fault;  // null: none
    std::string password;
    std::string expected;  // ends with ": " when only the start is fixed
  };
  const std::vector<Case> cases = {
      {"wrong password", nullptr, "wrong", "メールアドレスかパスワードが違います"},
      {"not verified", {{"status", 403}, {"body", R"({"message":"Email not verified"})"}}, "", kNotVerified},
      {"exists",
       {{"status", 422}, {"body", R"({"message":"User already exists"})"}},
       "",
       "このメールアドレスは登録済みです"},
      {"other message", {{"status", 400}, {"body", R"({"message":"短すぎます"})"}}, "", "短すぎます"},
      {"no message", {{"status", 503}, {"body", ""}}, "", "認証に失敗しました (HTTP 503 Service Unavailable)"},
      {"not a sign-in reply", {{"status", 200}, {"body", R"({"token":"t"})"}}, "", "応答を解釈できません: "},
      {"no token", {{"status", 200}, {"body", R"({"user":{"name":"n","email":"e"}})"}}, "", kConfirmationSent},
      {"dropped",
       {{"status", 200},
        {"body", R"({"token":"t","user":{"name":"n","email":"e"}})"},
        {"body_split", 5},
        {"drop", true}},
       "",
       "error reading response body: "},
  };
  for (std::string command : {"auth_sign_in", "auth_sign_up"}) {
    for (const auto& c : cases) {
      json::Value args = sign_in_args(c.password.empty() ? "password-123" : c.password);
      if (command == "auth_sign_up") args["name"] = "n";
      // This row plants no reply and relies on the password being compared with a registered
      // account, which does not apply to a sign-up.
      if (command == "auth_sign_up" && c.label == "wrong password") continue;
      if (!c.fault.is_null()) {
        // Copied because the table is shared by both commands, and each needs the fault on its own
        // path.
        json::Value fault = c.fault;
        fault["path"] = command == "auth_sign_in" ? "/api/auth/sign-in/email" : "/api/auth/sign-up/email";
        service_.fault(fault);
      }
      auto answer = run(command, args);
      ASSERT_FALSE(answer) << command << " " << c.label;
      if (c.expected.empty() || c.expected.ends_with(": "))
        EXPECT_TRUE(answer.error().starts_with(c.expected)) << command << " " << c.label << ": " << answer.error();
      else
        EXPECT_EQ(answer.error(), c.expected) << command << " " << c.label;
      // The token on disk must still be the planted one, so a refused call has neither overwritten
      // nor cleared the file.
      EXPECT_EQ(session_token_on_disk(), "kept") << command << " " << c.label;
      // Removed so that a planted reply cannot answer the next case.
      service_.clear_faults();
    }
  }
  // No connection at all.
  auto unreachable = run("auth_sign_in", {{"apiBase", "http://127.0.0.1:1"}, {"email", "a"}, {"password", "b"}});
  // Nothing is expected to listen on port 1 of the loopback address, so the failure comes from
  // connecting and not from a reply.
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("APIサーバーに接続できません: ")) << unreachable.error();
}

TEST_F(AuthCommands, SessionThatCannotBeWrittenFailsTheSignIn) {
  testing_support::ScopedEnv env;
  env.set("HOME", std::nullopt);
  // With HOME unset, the data folder could only come from this variable, and the XDG rules do not
  // accept a relative path there.
  env.set("XDG_DATA_HOME", "relative/path");
  // The password is right and the service accepts it; the error comes from storing the session
  // afterwards.
  EXPECT_EQ(run("auth_sign_in", sign_in_args()),
            Answer(std::unexpected(std::string("アプリデータディレクトリを解決できません"))));
  // Here fetch_me succeeds and the failure is save_session's, passed on by auth_adopt_token_task.
  EXPECT_EQ(run("auth_adopt_token", {{"apiBase", service_.base()}, {"token", token_}}),
            Answer(std::unexpected(std::string("アプリデータディレクトリを解決できません"))));
}

TEST_F(AuthCommands, AdoptTokenAsksTheTrimmedBaseAndStoresWhatTheReplyGives) {
  struct Case {
    std::string label;
    json::Value reply;  // null: the stand-in's own reply
    std::string email, name;
  };
  // The rows walk through the guards of user_text: no user, a user that is not an object, members
  // that are not strings (5 and null), and a reply that is an array. In these the token is still
  // adopted, with empty texts.
  const std::vector<Case> cases = {
      {"service reply", nullptr, "photographer@example.com", "写真家"},
      {"email without name", {{"user", {{"email", "only@example.com"}}}}, "only@example.com", ""},
      {"no user", json::Value::object(), "", ""},
      {"user not an object", {{"user", "x"}}, "", ""},
      {"members of other types", {{"user", {{"email", 5}, {"name", nullptr}}}}, "", ""},
      {"not an object", json::Value::array(), "", ""},
  };
  for (const auto& c : cases) {
    service_.clear_requests();
    if (!c.reply.is_null()) service_.fault({{"path", "/api/me"}, {"status", 200}, {"body", json::compact(c.reply)}});
    // Three slashes are added, and the base in the answer, the one on disk and the request target
    // must show none of them.
    auto answer = run("auth_adopt_token", {{"apiBase", service_.base() + "///"}, {"token", token_}});
    ASSERT_TRUE(answer) << c.label << ": " << answer.error();
    records::Session expected{token_, c.email, c.name, service_.base()};
    EXPECT_EQ(*answer, session_result_to_json(expected)) << c.label;
    EXPECT_EQ(api::load_session(), expected) << c.label;
    auto log = service_.requests();
    // Adopting costs exactly one request, the GET that proves the token.
    ASSERT_EQ(log.size(), 1u) << c.label;
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["target"], "/api/me");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token_);
  }
}

TEST_F(AuthCommands, AdoptTokenFailuresLeaveTheStoredSession) {
  ASSERT_TRUE(api::save_session({"kept", "e", "n", service_.base()}));
  // The whole file is compared, not just the token, so a change to any stored field would show.
  const std::string before = testing_support::read_file(session_file());
  struct Case {
    std::string label;
    json::Value fault;
    std::string token;
    std::string expected;
  };
  // The expected texts are compared as beginnings: the decoding error continues with details of
  // the parser. Status 599 has no standard reason phrase, hence the placeholder in its text.
  const std::vector<Case> cases = {
      {"unknown token", nullptr, "not-a-token", "ログインを確認できませんでした (HTTP 401 Unauthorized)"},
      {"odd status",
       {{"status", 599}, {"body", ""}},
       token_,
       "ログインを確認できませんでした (HTTP 599 <unknown status code>)"},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, token_, "error decoding response body: "},
  };
  for (const auto& c : cases) {
    if (!c.fault.is_null()) {
      json::Value fault = c.fault;
      fault["path"] = "/api/me";
      service_.fault(fault);
    }
    auto answer = run("auth_adopt_token", {{"apiBase", service_.base()}, {"token", c.token}});
    ASSERT_FALSE(answer) << c.label;
    EXPECT_TRUE(answer.error().starts_with(c.expected)) << c.label << ": " << answer.error();
    EXPECT_EQ(testing_support::read_file(session_file()), before) << c.label;
  }
  auto unreachable = run("auth_adopt_token", {{"apiBase", "http://127.0.0.1:1/"}, {"token", token_}});
  EXPECT_TRUE(unreachable.error().starts_with("APIサーバーに接続できません: ")) << unreachable.error();
}

TEST_F(AuthCommands, RestoreAnswersTheStoredSessionOnlyWhileTheServiceAcceptsIt) {
  // No file: null, nothing sent.
  EXPECT_EQ(run("auth_restore", json::Value::object()), Answer("null"));
  // Without a stored session the task returns before check_session, so the service hears nothing.
  EXPECT_EQ(service_.requests().size(), 0u);

  // The email and name differ from the registered user's, so the answer below proves that they
  // come from the file and not from the service.
  records::Session stored{token_, "stored@example.com", "保存", service_.base()};
  ASSERT_TRUE(api::save_session(stored));
  EXPECT_EQ(run("auth_restore", json::Value::object()), Answer(session_result_to_json(stored)));

  // Unreachable: null, the file stays for the next start.
  records::Session elsewhere = stored;
  // Same token, but a base where nothing answers: being offline must not sign the user out.
  elsewhere.api_base = "http://127.0.0.1:1";
  ASSERT_TRUE(api::save_session(elsewhere));
  EXPECT_EQ(run("auth_restore", json::Value::object()), Answer("null"));
  EXPECT_EQ(api::load_session(), elsewhere);

  // Another refusal: null, the file stays.
  ASSERT_TRUE(api::save_session(stored));
  // A server error says nothing about the token, so the file survives; the 401 further down does
  // reject it and removes the file.
  service_.fault({{"path", "/api/me"}, {"status", 500}, {"body", ""}});
  EXPECT_EQ(run("auth_restore", json::Value::object()), Answer("null"));
  EXPECT_TRUE(std::filesystem::exists(session_file()));

  // 401: null and the file is gone.
  service_.fault({{"path", "/api/me"}, {"status", 401}, {"body", ""}});
  EXPECT_EQ(run("auth_restore", json::Value::object()), Answer("null"));
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(AuthCommands, SignOutForgetsTheSessionAndSendsNothing) {
  ASSERT_TRUE(run("auth_sign_in", sign_in_args()));
  // Drops the sign-in's own request, so the count at the end covers the two sign-outs.
  service_.clear_requests();
  EXPECT_EQ(run("auth_sign_out", json::Value::object()), Answer("null"));
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  // The file is already gone here, and signing out still succeeds.
  EXPECT_EQ(run("auth_sign_out", json::Value::object()), Answer("null"));
  EXPECT_EQ(service_.requests().size(), 0u);
  EXPECT_EQ(run("auth_restore", json::Value::object()), Answer("null"));
}

}  // namespace
}  // namespace commands
