/*
 * Pins the exact texts that the HTTP layer produces, since callers print them unchanged to the
 * user. The tests follow a failure from the inside out: a status code gets its phrase,
 * check_response combines an operation label with either the body's own words or that phrase, and
 * request_error_text covers failures of the client itself. The base-URL trimming is checked last.
 * All calls work on values built in place, so no server is needed and the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "api/http.hpp"

namespace {

TEST(StatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(api::status_text(404), "404 Not Found");
  EXPECT_EQ(api::status_text(400), "400 Bad Request");
  EXPECT_EQ(api::status_text(403), "403 Forbidden");
  EXPECT_EQ(api::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(api::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(api::status_text(418), "418 I'm a teapot");
  // A code without a phrase keeps its number in the text, so 599 stays recognisable. 299 shows
  // that this also holds inside the success range.
  EXPECT_EQ(api::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(api::status_text(299), "299 <unknown status code>");
}

TEST(CheckResponse, TurnsRefusalsIntoTexts) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // empty: the reply passes
  };
  // A string "message" wins over "error", even when it is empty. A "message" of another type, null
  // included, is not skipped in favour of "error": the text falls back to the status phrase.
  // Bodies that are not JSON objects take the same fallback, and 401 ignores its body altogether.
  const Case cases[] = {
      {200, "", ""},
      {204, "", ""},
      {299, "x", ""},
      {401, R"({"message":"expired"})", "ログインが必要です(セッションが切れました)"},
      {500, R"({"message":"m","error":"e"})", "一覧取得に失敗: m"},
      {500, R"({"error":"e"})", "一覧取得に失敗: e"},
      {500, R"({"message":null,"error":"e"})", "一覧取得に失敗: HTTP 500 Internal Server Error"},
      {500, R"({"message":7})", "一覧取得に失敗: HTTP 500 Internal Server Error"},
      {500, R"({"message":""})", "一覧取得に失敗: "},
      {500, R"( {"message":"padded"} )", "一覧取得に失敗: padded"},
      {503, "<html>down</html>", "一覧取得に失敗: HTTP 503 Service Unavailable"},
      {503, "", "一覧取得に失敗: HTTP 503 Service Unavailable"},
      {503, R"(["message"])", "一覧取得に失敗: HTTP 503 Service Unavailable"},
      {599, "", "一覧取得に失敗: HTTP 599 <unknown status code>"},
      {302, "", "一覧取得に失敗: HTTP 302 Found"},
      {100, "", "一覧取得に失敗: HTTP 100 Continue"},
  };
  for (const auto& c : cases) {
    // The label becomes the start of the text, so 302 without a body gives the label, "に失敗: " and
    // "HTTP 302 Found".
    auto r = api::check_response(api::Reply{c.status, c.body, std::nullopt}, "一覧取得");
    if (c.expected.empty()) {
      EXPECT_TRUE(r.has_value()) << c.status;
    } else {
      // ASSERT rather than EXPECT, because reading error() from a result that holds a value is
      // undefined behaviour.
      ASSERT_FALSE(r.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(r.error(), c.expected) << c.body;
    }
  }
}

TEST(CheckResponse, UnreadableBodyCountsAsEmpty) {
  // The reply carries both a cut-off body and a read error; no piece of "partial" may reach the
  // text.
  auto r = api::check_response(
      api::Reply{502, R"({"message":"partial)", api::ClientError{api::ClientError::Stage::ReadBody, "x"}}, "同意");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "同意に失敗: HTTP 502 Bad Gateway");
}

TEST(RequestErrorText, NamesTheStageBeforeTheClientsWords) {
  using Stage = api::ClientError::Stage;
  EXPECT_EQ(api::request_error_text({Stage::Build, "bad URL"}), "error building request: bad URL");
  EXPECT_EQ(api::request_error_text({Stage::Send, "operation timed out"}),
            "error sending request: operation timed out");
  EXPECT_EQ(api::request_error_text({Stage::ReadBody, "x"}), "error reading response body: x");
  EXPECT_EQ(api::request_error_text({Stage::DecodeBody, "y"}), "error decoding response body: y");
}

TEST(TrimBase, RemovesOnlyTrailingSlashes) {
  EXPECT_EQ(api::trim_base("http://h/api///"), "http://h/api");
  EXPECT_EQ(api::trim_base("http://h/a/b"), "http://h/a/b");
  // The trailing space shields the slash before it, so white space is not trimmed along the way.
  EXPECT_EQ(api::trim_base("http://h/ "), "http://h/ ");
  EXPECT_EQ(api::trim_base("///"), "");
}

}  // namespace
