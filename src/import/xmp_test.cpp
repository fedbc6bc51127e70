/*
 * Tests the XMP code at three levels: the packet's exact bytes, the rewrite of small hand-made
 * JPEG streams, and whole files in a temporary folder. The stream constants are joined into inputs
 * and expected outputs, so a case shows the order of segments rather than bytes. One test reads
 * its files back with exiftool and exiv2, so those programs, and the ones that make its photo,
 * must be installed.
 */
#include "import/import_internal.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "import/peers_for_test.hpp"
#include "json/json.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run;
using testing_support::shell_word;
using testing_support::write_file;

TEST(XmpPacket, FixedBytesWithDescription) {
  const std::string expected =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"moravend\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmp:Rating=\"5\"\n"
      "    xmp:Label=\"のこす\"\n"
      "    xmp:CreatorTool=\"moravend\">\n"
      "    <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">a&amp;b&lt;c&gt; &quot;q&apos;\n"
      "改行</rdf:li></rdf:Alt></dc:description>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n";
  // Rating 6 is capped to 5. The space in front and the ideographic space U+3000 at the end are
  // trimmed, while the line break inside stays. All five characters that need an XML escape occur.
  EXPECT_EQ(import::xmp_packet(6, " a&b<c> \"q'\n改行\u3000"), expected);
}

TEST(XmpPacket, RatingAndDescriptionRules) {
  struct Case {
    std::optional<std::uint8_t> rating;
    std::optional<std::string> comment;
    std::string rating_line;
    bool has_description;
  };
  // No rating and 0 both give 0, and 255 tries the cap at the top of the type. Absent, empty and
  // blank comments must all leave the description out.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "xmp:Rating=\"0\"", false}, {0, std::string(" \t\n "), "xmp:Rating=\"0\"", false},
      {5, std::string(""), "xmp:Rating=\"5\"", false},         {255, std::string("x"), "xmp:Rating=\"5\"", true},
      {3, std::string("x"), "xmp:Rating=\"3\"", true},
  };
  for (const auto& c : cases) {
    const std::string packet = import::xmp_packet(c.rating, c.comment);
    // The indent and line break around the text make this match the attribute's whole line.
    EXPECT_NE(packet.find("    " + c.rating_line + "\n"), std::string::npos) << c.rating_line;
    EXPECT_EQ(packet.find("<dc:description>") != std::string::npos, c.has_description);
    EXPECT_EQ(packet.find("xmp:CreatorTool=\"moravend\"/>\n") != std::string::npos, !c.has_description);
  }
}

// ---- the rewrite of the JPEG stream, on hand-made streams ----------------------

std::string segment(unsigned char marker, std::string_view payload) {
  // Counts its own two bytes as the format does: a 4-byte payload is written with length 00 06.
  const std::size_t length = payload.size() + 2;
  std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  return s.append(payload);
}

const std::string kSoi = "\xFF\xD8";
// The explicit lengths here and below keep zero bytes that would end a plain C string. Later
// constants use earlier ones, so their order matters: within one file they are initialised from
// top to bottom.
const std::string kXmpSig("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kJfif = segment(0xE0, std::string("JFIF\0\1\1", 7));
const std::string kExif = segment(0xE1, std::string("Exif\0\0MM\0*", 10));
const std::string kOldXmp = segment(0xE1, kXmpSig + "<old/>");
const std::string kIcc = segment(0xE2, std::string("ICC_PROFILE\0\1\1abc", 17));
const std::string kDqt = segment(0xDB, std::string(5, '\x01'));
// A start-of-scan header without fields, some text in place of image data, then EOI. embed_xmp
// stops at FF DA, so all of this must come through unchanged.
const std::string kScan = std::string("\xFF\xDA\x00\x02", 4) + "scan\xFF\xD9";

TEST(EmbedXmp, PlacesOneSegmentAndKeepsTheRest) {
  const std::string packet = "<p/>";
  const std::string xmp = segment(0xE1, kXmpSig + packet);
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // The XMP goes before the first segment that is neither JFIF nor Exif. With the quantisation
  // table first it therefore lands right after SOI, and the Exif behind the table stays where it
  // was. An old XMP is dropped on either side of the insertion point.
  const Case cases[] = {
      {"after JFIF and Exif, old XMP dropped", kSoi + kJfif + kExif + kOldXmp + kIcc + kDqt + kScan,
       kSoi + kJfif + kExif + xmp + kIcc + kDqt + kScan},
      {"quantisation table first", kSoi + kDqt + kExif + kScan, kSoi + xmp + kDqt + kExif + kScan},
      {"old XMP after the insertion point", kSoi + kExif + kDqt + kOldXmp + kScan, kSoi + kExif + xmp + kDqt + kScan},
      {"nothing before the scan", kSoi + kExif + kScan, kSoi + kExif + xmp + kScan},
      {"fill bytes dropped", kSoi + "\xFF\xFF" + kJfif + kDqt + kScan, kSoi + kJfif + xmp + kDqt + kScan},
      {"truncated segment kept as it is", kSoi + kExif + "\xFF\xDB\x01\x00zz",
       kSoi + kExif + xmp + "\xFF\xDB\x01\x00zz"},
      {"SOI and EOI only", kSoi + "\xFF\xD9", kSoi + xmp + "\xFF\xD9"},
  };
  for (const auto& c : cases) {
    auto out = import::embed_xmp(c.in, packet);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(*out, c.out) << c.what;
  }
}

TEST(EmbedXmp, Refusals) {
  EXPECT_EQ(import::embed_xmp("\x89PNG\r\n\x1a\n", "<p/>").error(), "JPEG ではありません");
  // The SOI is right, but three bytes are fewer than the four required.
  EXPECT_EQ(import::embed_xmp("\xFF\xD8\xFF", "<p/>").error(), "JPEG ではありません");
  const std::string jpeg = kSoi + kScan;
  // 65505 + 31 = 65536 is one more than the length field can hold; 65504 gives exactly 65535, seen
  // below as FF FF after the marker.
  EXPECT_EQ(import::embed_xmp(jpeg, std::string(65505, 'x')).error(), "XMP が大きすぎます");
  auto largest = import::embed_xmp(jpeg, std::string(65504, 'x'));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->substr(2, 4), "\xFF\xE1\xFF\xFF");
}

// ---- real files, read back by the real tools ------------------------------------

struct XmpTags {
  std::string rating, label, creator_tool, description;
};

XmpTags exiftool_tags(const fs::path& file) {
  auto [status, out] = run("exiftool -j -XMP:Rating -XMP:Label -XMP:CreatorTool -XMP:Description " + shell_word(file));
  EXPECT_EQ(status, 0) << out;
  auto v = json::parse_value(out);
  // Empty tags make the caller's comparisons fail instead of indexing a value that is not there.
  if (!v || !v->is_array() || v->empty()) return {};
  const auto& o = (*v)[0];
  const auto text = [&](const char* key) {
    if (!o.contains(key)) return std::string();
    // A rating can arrive as a JSON number, so values that are not strings are compared by their
    // JSON text.
    return o[key].is_string() ? o[key].get<std::string>() : o[key].dump();
  };
  return {text("Rating"), text("Label"), text("CreatorTool"), text("Description")};
}

XmpTags exiv2_tags(const fs::path& file) {
  const auto value = [&](const char* key) {
    auto [status, out] = run(std::string("exiv2 -q -Pv -K ") + key + " " + shell_word(file));
    EXPECT_EQ(status, 0) << key << out;
    // The line break ends exiv2's output and is not part of the value.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  return {value("Xmp.xmp.Rating"), value("Xmp.xmp.Label"), value("Xmp.xmp.CreatorTool"), value("Xmp.dc.description")};
}

std::string extracted(const char* tag, const fs::path& file) {
  return run(std::string("exiftool -b -") + tag + " " + shell_word(file)).second;
}

std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(WriteCopyXmp, PeersReadTheEmbeddedPacketAndTheSidecar) {
  testing_support::TempDir dir;
  const fs::path original = dir / "original.jpg";
  // The photo starts with its own XMP (rating 1, description "old"), so the checks below also show
  // that the old packet is gone.
  ASSERT_TRUE(testing_support::make_photo_jpeg(original));
  const fs::path copy = dir / "IMG_0001.JPG";
  fs::copy_file(original, copy);
  const fs::path raw = dir / "IMG_0001.CR3";
  write_file(raw, "raw bytes");

  const std::string comment = "  ご確認 a&b<c>\n二行目 ";
  ASSERT_TRUE(import::write_copy_xmp(copy, 6, comment));
  // The RAW file need not be a real one: its bytes are not read, only the sidecar is written.
  ASSERT_TRUE(import::write_copy_xmp(raw, 2, comment));
  EXPECT_EQ(read_file(raw), "raw bytes");
  const fs::path sidecar = dir / "IMG_0001.xmp";

  const std::string description = "ご確認 a&b<c>\n二行目";
  // The copy was given 6 and is read back as 5; the sidecar keeps its 2.
  for (const auto& [file, rating] : {std::pair{copy, "5"}, std::pair{sidecar, "2"}}) {
    const XmpTags e = exiftool_tags(file);
    EXPECT_EQ(e.rating, rating) << file;
    EXPECT_EQ(e.label, "のこす");
    EXPECT_EQ(e.creator_tool, "moravend");
    EXPECT_EQ(e.description, description);
    const XmpTags x = exiv2_tags(file);
    EXPECT_EQ(x.rating, rating) << file;
    EXPECT_EQ(x.label, "のこす");
    EXPECT_EQ(x.creator_tool, "moravend");
    // exiv2 prints the language of the entry before its text.
    EXPECT_EQ(x.description, "lang=\"x-default\" " + description);
  }

  // The copy still decodes, carries exactly one XMP packet, and its Exif and ICC
  // data are the original's byte for byte.
  EXPECT_EQ(run("convert " + shell_word(copy) + " info: >/dev/null 2>&1").first, 0);
  // The terminating zero is part of the search: the packet also names the namespace in xmlns:xmp,
  // followed by a quote, and that must not count.
  EXPECT_EQ(count_of(read_file(copy), std::string("http://ns.adobe.com/xap/1.0/\0", 29)), 1u);
  for (const char* tag : {"EXIF", "ICC_Profile"}) {
    const std::string before = extracted(tag, original);
    // Two empty outputs would be equal too, so the original must first prove to have data.
    EXPECT_GT(before.size(), 100u) << tag;
    EXPECT_EQ(extracted(tag, copy), before) << tag;
  }
}

TEST(WriteCopyXmp, RewriteKeepsModeAndLeavesNoTemporaryFile) {
  testing_support::TempDir dir;
  const fs::path copy = dir / "a.jpeg";
  write_file(copy, kSoi + kExif + kDqt + kScan);
  // No write permission at all, so the mode differs from what a new file normally gets.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(import::write_copy_xmp(copy, 4, std::nullopt));
  EXPECT_EQ(read_file(copy), *import::embed_xmp(kSoi + kExif + kDqt + kScan, import::xmp_packet(4, std::nullopt)));
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteCopyXmp, FailureTexts) {
  testing_support::TempDir dir;
  const fs::path not_jpeg = dir / "png.jpg";
  write_file(not_jpeg, "\x89PNG\r\n\x1a\nrest");
  // A folder with the sidecar's name makes the write fail. IMG_9.nef itself is never created,
  // since only its sidecar is opened.
  fs::create_directories(dir / "IMG_9.xmp");
  struct Case {
    fs::path copy;
    std::string error;
  };
  const Case cases[] = {
      {not_jpeg, "XMP埋め込み失敗 " + not_jpeg.string() + ": JPEG ではありません"},
      {dir / "gone.jpg", "XMP埋め込み失敗 " + (dir / "gone.jpg").string() + ": No such file or directory (os error 2)"},
      {dir / "IMG_9.nef", "XMP書き込み失敗 " + (dir / "IMG_9.xmp").string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = import::write_copy_xmp(c.copy, 1, std::string("x"));
    ASSERT_FALSE(r) << c.copy;
    EXPECT_EQ(r.error(), c.error);
  }
  // The refusal comes before the file is replaced, so its bytes are intact.
  EXPECT_EQ(read_file(not_jpeg), "\x89PNG\r\n\x1a\nrest");
  // A packet too large for one JPEG segment still fits a sidecar.
  const std::string long_comment(70000, 'x');
  write_file(dir / "big.jpg", kSoi + kScan);
  // The comment's 70000 bytes alone are over the 65504 that fit one segment.
  EXPECT_EQ(import::write_copy_xmp(dir / "big.jpg", 1, long_comment).error(),
            "XMP埋め込み失敗 " + (dir / "big.jpg").string() + ": XMP が大きすぎます");
  EXPECT_TRUE(import::write_copy_xmp(dir / "big.dng", 1, long_comment));
  EXPECT_TRUE(fs::exists(dir / "big.xmp"));
}

TEST(Sidecar, Names) {
  EXPECT_EQ(import::sidecar_path("/d/IMG_0001.CR3"), "/d/IMG_0001.xmp");
  EXPECT_EQ(import::sidecar_path("/d/noext"), "/d/noext.xmp");
  // Only the part after the last dot is replaced.
  EXPECT_EQ(import::sidecar_path("/d/a.b.tif"), "/d/a.b.xmp");
}

}  // namespace
