/*
 * Exercises the asset server and the embedded table beneath it on tables built in memory. Files
 * compresses its inputs into one blob and can damage chosen streams; site() shares one such table
 * between the tests, while tests that need an odd table build their own. The cases cover key
 * fallback, exact bytes, damaged or wrongly sized entries, content types and percent decoding.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <string>
#include <vector>

#include "shell/shell_internal.hpp"

namespace {

std::string brotli(const std::string& bytes) {
  // On entry size is the room in out, on return the length written, which is why out is cut to it
  // afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table as the build makes it: sorted keys, brotli streams in one blob.
class Files {
 public:
  // Keys named in corrupt get one byte of their compressed stream changed. The stream keeps its
  // length, so offsets and sizes stay right and only decompression can notice.
  Files(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> corrupt = {}) {
    std::sort(files.begin(), files.end());
    for (auto& [key, bytes] : files) {
      keys_.push_back(key);
      std::string stored = brotli(bytes);
      if (std::find(corrupt.begin(), corrupt.end(), key) != corrupt.end()) stored[stored.size() / 2] ^= 0x5a;
      // Offset, stored size and plain size, taken before the stream is appended, while
      // blob_.size() is still the place where it will start.
      offsets_.push_back({blob_.size(), stored.size(), bytes.size()});
      blob_ += stored;
    }
    // A second pass, because keys_ may move its strings while it grows; entries are made from the
    // keys only once they stay put.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], offsets_[i][0], offsets_[i][1], offsets_[i][2]});
    }
  }
  embed::Table table() const { return {entries_, blob_, embed::Storage::brotli, ""}; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::array<std::size_t, 3>> offsets_;
  std::vector<embed::Entry> entries_;
  std::string blob_;
};

// Built on first use and shared by the tests. The image's length is given explicitly because its
// bytes contain NULs, at which a plain literal would end.
const Files& site() {
  static const Files files(
      {
          {"/index.html", "<!doctype html><title>moravend</title>"},
          {"/main.js", "console.log('main');\r\n"},
          {"/style.css", "body{}"},
          {"/about.html", "about"},
          {"/guide/index.html", "guide"},
          {"/guide/step1.webp", std::string("RIFF\0\0\0\0WEBP", 12)},
          {"/fonts/Face Regular.ttf", std::string(3000, 'f')},
          {"/broken.js", std::string(5000, 'x')},
      },
      {"/broken.js"});
  return files;
}

// Each request is paired with the key that must answer. "/guide/" ends at the index page because
// its tries are "/guide/", "/guide/.html" and "/guide//index.html"; "//main.js" loses one slash
// only and looks for "//main.js".
TEST(AssetServer, AnswersFromTheTableInFallbackOrder) {
  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/main.js", "/main.js"},
      {"main.js", "/main.js"},
      {"/about", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/step1.webp", "/guide/step1.webp"},
      {"/fonts/Face%20Regular.ttf", "/fonts/Face Regular.ttf"},
      {"/st%79le.css", "/style.css"},
      {"/fonts%2FFace%20Regular.ttf", "/fonts/Face Regular.ttf"},
      // Nothing reaches outside the table: unknown names and tricks with dots
      // and slashes all end at the page.
      {"/nothing-here", "/index.html"},
      {"/guide/", "/index.html"},
      {"//main.js", "/index.html"},
      {"/../main.js", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/..%2fmain.js", "/index.html"},
      {"/main.js%00.html", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    auto asset = shell::serve(site().table(), c.request);
    // Stops the test before asset is dereferenced, which would be undefined without a value.
    ASSERT_TRUE(asset) << c.request << ": " << asset.error();
    EXPECT_EQ(asset->key, c.key) << c.request;
  }
}

// The carriage return and line feed must survive, as must all 3000 bytes of the font, whose name
// also needs decoding.
TEST(AssetServer, GivesTheFileBytesUnchanged) {
  auto js = shell::serve(site().table(), "/main.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, "console.log('main');\r\n");
  auto font = shell::serve(site().table(), "/fonts/Face%20Regular.ttf");
  ASSERT_TRUE(font);
  EXPECT_EQ(font->bytes, std::string(3000, 'f'));
}

// The error has to name the key, and a request for another file must still succeed afterwards.
TEST(AssetServer, ACorruptStreamFailsThatRequestAlone) {
  auto broken = shell::serve(site().table(), "/broken.js");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("/broken.js"), std::string::npos) << broken.error();
  EXPECT_TRUE(shell::serve(site().table(), "/main.js"));
  EXPECT_TRUE(shell::serve(site().table(), "/broken"));  // falls through to the page
}

// The table has no index page, so even the last fallback misses and serve has to return an error.
TEST(AssetServer, FailsWhenNothingAnswers) {
  Files no_page(std::vector<std::pair<std::string, std::string>>{{"/main.js", "x"}});
  EXPECT_FALSE(shell::serve(no_page.table(), "/other"));
  EXPECT_FALSE(shell::serve(no_page.table(), "/"));
}

// The text is 12 bytes long, so claims of 11 and 13 miss by one on either side; both must fail
// rather than give cut or padded bytes.
TEST(AssetServer, AStreamOfTheWrongLengthFails) {
  std::string stored = brotli("twelve bytes");
  for (std::size_t claimed : {11u, 13u}) {
    embed::Entry entry{"/index.html", 0, stored.size(), claimed};
    embed::Table table{std::span(&entry, 1), stored, embed::Storage::brotli, ""};
    EXPECT_FALSE(shell::serve(table, "/")) << claimed;
  }
  // The right length, but starting at 4, so the range ends four bytes past the blob.
  embed::Entry outside{"/index.html", 4, stored.size(), 12};
  embed::Table table{std::span(&outside, 1), stored, embed::Storage::brotli, ""};
  EXPECT_FALSE(shell::serve(table, "/"));
}

// Besides known kinds, this covers a double extension, where only ".gz" is looked up and not
// found, and a dot in a directory name, which does not count.
TEST(AssetServer, ContentTypeByKind) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},     {"/main.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},       {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
      {"/fonts/ZenMaruGothic-Bold.ttf", "font/ttf"},   {"/guide/hero.webp", "image/webp"},
      {"/archive.tar.gz", "application/octet-stream"}, {"/v1.2/README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::content_type(c.key), c.type) << c.key;
  auto page = shell::serve(site().table(), "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
}

// Hex digits of either case decode, incomplete or bad escapes stay, and "%00" gives a one-byte
// string, so the expected values are std::string rather than C strings.
TEST(AssetServer, PercentDecoding) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"a%20b", "a b"}, {"%E5%86%99", "\xE5\x86\x99"}, {"%2e%2E", ".."}, {"100%", "100%"}, {"%4", "%4"},
      {"%g1", "%g1"},   {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::percent_decode(c.in), c.out) << c.in;
}

// Raw storage hands out the blob's bytes directly: "/b" starts at 2 with 4 bytes, giving "cdef".
// The missing keys sort after the last entry and before the first, so the lookup is tried past
// both ends.
TEST(EmbeddedTable, RawEntriesAndLookup) {
  std::string blob = "abcdef";
  embed::Entry entries[] = {{"/a", 0, 2, 2}, {"/b", 2, 4, 4}};
  embed::Table table{entries, blob, embed::Storage::raw, ""};
  ASSERT_NE(embed::find(table, "/b"), nullptr);
  EXPECT_EQ(*embed::file_bytes(table, *embed::find(table, "/b")), "cdef");
  EXPECT_EQ(embed::find(table, "/c"), nullptr);
  EXPECT_EQ(embed::find(table, "/"), nullptr);
  // Two stored bytes against a claimed plain size of three: raw entries have their sizes compared
  // as well.
  embed::Entry wrong{"/a", 0, 2, 3};
  EXPECT_FALSE(embed::file_bytes(table, wrong));
}

}  // namespace
