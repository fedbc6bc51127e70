#include <gtest/gtest.h>

#include "api/records.hpp"

TEST(Smoke, Session) {
  auto s = api::parse_session(R"({"token":"t","email":"e","name":"n","api_base":"b"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(api::session_file_text(*s), "{\n  \"token\": \"t\",\n  \"email\": \"e\",\n  \"name\": \"n\",\n  \"api_base\": \"b\"\n}");
}
