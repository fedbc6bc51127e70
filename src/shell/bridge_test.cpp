/*
 * Pins down the text that passes between page and program in both directions: the invoke key, the
 * script that carries it into the page, the messages the page posts back and the scripts that
 * deliver events. The tests call these functions directly and compare strings or parsed values, so
 * no window is needed.
 */
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

namespace {

TEST(Bridge, InvokeKeysAreFreshAndLong) {
  std::string a = shell::new_invoke_key(), b = shell::new_invoke_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

TEST(Bridge, ScriptGetsKeyAndSettingsAsJson) {
  // The key goes in as a JSON string literal, so its quote comes out escaped; the settings are
  // JSON already and go in verbatim.
  std::string script = shell::bridge_script("const K = __MORAVEND_INVOKE_KEY__; const S = __MORAVEND_SETTINGS__;",
                                            "ab\"c", R"({"api_base":"http://x"})");
  EXPECT_EQ(script, R"(const K = "ab\"c"; const S = {"api_base":"http://x"};)");
}

TEST(Bridge, MessagesFromThePage) {
  auto m = shell::parse_bridge_message(R"({"key":"k","name":"scan_folder","args":{"folder":"/写真"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, "k");
  EXPECT_EQ(m->name, "scan_folder");
  EXPECT_EQ(m->args, (json::Value{{"folder", "/写真"}}));
  auto bare = shell::parse_bridge_message(R"({"key":"k","name":"auth_restore"})");
  ASSERT_TRUE(bare);
  // Absent args read as an empty object, not null.
  EXPECT_EQ(bare->args, json::Value::object());
  // Arguments of any other kind reach the command as they are; its own
  // extraction refuses what it cannot read.
  auto odd = shell::parse_bridge_message(R"({"key":"k","name":"x","args":[1,null]})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->args, json::Value::array({1, nullptr}));
  for (const char* bad : {"", "null", "[]", R"({"name":"x"})", R"({"key":"k"})", R"({"key":1,"name":"x"})",
                          R"({"key":"k","name":["x"]})"}) {
    EXPECT_FALSE(shell::parse_bridge_message(bad)) << bad;
  }
}

TEST(Bridge, EventScriptsCarryThePayloadAsData) {
  // The payload cannot break out of the call, whatever its text holds.
  auto script = shell::emit_script("compress://progress", R"({"current":"a\");alert(1);(\"</script>\u2028"})");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script,
            "window.location.origin===\"moravend://app\"&&window.__moravend&&window.__moravend.__emit("
            "\"compress://progress\","
            "{\"current\":\"a\\\");alert(1);(\\\"</script>\xE2\x80\xA8\"})");
  // The payload must be one whole JSON value: the second case starts with a valid number, yet the
  // text after it gets the payload refused.
  EXPECT_FALSE(shell::emit_script("x", "not json"));
  EXPECT_FALSE(shell::emit_script("x", "1); alert(2"));
  auto quoted = shell::emit_script("a\"b", "null");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(*quoted,
            "window.location.origin===\"moravend://app\"&&window.__moravend&&window.__moravend.__emit("
            "\"a\\\"b\",null)");
}

}  // namespace
