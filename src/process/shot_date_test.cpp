#include <gtest/gtest.h>

#include <cstring>

#include "process/images_for_test.hpp"
#include "process/process_internal.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

void put16(std::string& s, std::uint16_t v) { s += static_cast<char>(v & 255), s += static_cast<char>(v >> 8); }
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 255);
}
void put32be(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 255);
}

// A little-endian TIFF block with IFD0 (DateTime) and an Exif IFD (DateTimeOriginal).
std::string exif_block(std::optional<std::string> original, std::optional<std::string> date_time) {
  // Layout: header (8), IFD0 at 8 with up to 2 entries, Exif IFD after it, string values at the end.
  std::string values;
  const std::uint32_t ifd0_at = 8, ifd0_size = 2 + 2 * 12 + 4, exif_at = ifd0_at + ifd0_size, exif_size = 2 + 12 + 4;
  const std::uint32_t values_at = exif_at + exif_size;
  auto ascii_entry = [&](std::string& out, std::uint16_t tag, const std::string& text) {
    std::string v = text + '\0';
    put16(out, tag), put16(out, 2), put32(out, static_cast<std::uint32_t>(v.size()));
    if (v.size() <= 4) {
      v.resize(4, '\0');
      out += v;
    } else {
      put32(out, values_at + static_cast<std::uint32_t>(values.size()));
      values += v;
    }
  };
  std::string tiff = "II";
  put16(tiff, 42), put32(tiff, ifd0_at);
  put16(tiff, 2);
  if (date_time)
    ascii_entry(tiff, 0x0132, *date_time);
  else
    put16(tiff, 0x0131), put16(tiff, 2), put32(tiff, 1), put32(tiff, 0);  // Software: ""
  put16(tiff, 0x8769), put16(tiff, 4), put32(tiff, 1), put32(tiff, exif_at);
  put32(tiff, 0);
  put16(tiff, 1);
  if (original)
    ascii_entry(tiff, 0x9003, *original);
  else
    put16(tiff, 0x9000), put16(tiff, 7), put32(tiff, 4), tiff += "0230";  // ExifVersion
  put32(tiff, 0);
  return tiff + values;
}

std::string jpeg_with_exif(const std::string& plain_jpeg, const std::string& tiff) {
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string out = "\xFF\xD8\xFF\xE1";
  out += static_cast<char>((app1.size() + 2) >> 8), out += static_cast<char>((app1.size() + 2) & 255);
  return out + app1 + plain_jpeg.substr(2);
}

class ShotDate : public ::testing::Test {
 protected:
  void SetUp() override {
    process::test::write_ppm(dir / "src.ppm", 8, 8, process::test::gradient_pixels(8, 8));
    process::test::convert({(dir / "src.ppm").string(), (dir / "plain.jpg").string()});
    plain = read_file(dir / "plain.jpg");
  }
  records::ScanEntry photo(const std::string& name, std::optional<std::string> original,
                           std::optional<std::string> date_time) {
    const fs::path p = dir / name;
    write_file(p, original || date_time ? jpeg_with_exif(plain, exif_block(original, date_time)) : plain);
    return {p.string(), name, 0};
  }
  TempDir dir;
  std::string plain;
};

TEST_F(ShotDate, Table) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    std::vector<std::pair<O, O>> photos;  // (DateTimeOriginal, DateTime) per row
    O expected;
  } cases[] = {
      {"earliest wins", {{}, {}, {"2023:05:01 10:20:30", {}}, {}, {"2023:04:30 18:00:00", {}}}, "2023-04-30"},
      {"year 0000 skipped", {{"0000:00:00 00:00:00", {}}, {"2023:00:00 00:00:00", {}}}, "2023-00-00"},
      {"DateTime alone", {{{}, "2022:12:24 09:00:00"}}, "2022-12-24"},
      {"blank original does not fall back", {{"", "2022:12:24 09:00:00"}, {"    ", "2022:12:24 09:00:00"}}, {}},
      {"original beats DateTime", {{"2021:01:02 03:04:05", "2020:01:01 00:00:00"}}, "2021-01-02"},
      {"not the EXIF form", {{"2019-07-08 00:00:00", {}}}, {}},
      {"no separator", {{"20190708 000000", {}}}, {}},
      {"multi-byte at the cut", {{"2019:07:0\xC3\xA9", {}}}, {}},
      {"no rows", {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<records::ScanEntry> rows;
    for (const auto& [original, date_time] : c.photos) {
      rows.push_back(photo("p" + std::to_string(n++) + ".jpg", original, date_time));
    }
    EXPECT_EQ(process::guess_shot_on(rows), c.expected) << c.what;
  }
}

TEST_F(ShotDate, OnlyTheFirst24RowsCount) {
  std::vector<records::ScanEntry> rows;
  for (int i = 0; i < 30; ++i) {
    rows.push_back(i == 24 ? photo("late.jpg", "2020:01:01 00:00:00", {}) : photo(std::to_string(i) + ".jpg", {}, {}));
  }
  rows[3] = {(dir / "missing.jpg").string(), "missing.jpg", 0};
  EXPECT_EQ(process::guess_shot_on(rows), std::nullopt);
  std::swap(rows[23], rows[24]);
  EXPECT_EQ(process::guess_shot_on(rows), "2020-01-01");
}

TEST_F(ShotDate, EveryContainer) {
  for (const char* ext : {"png", "webp", "tif"}) {
    const fs::path p = dir / (std::string("c.") + ext);
    process::test::convert({(dir / "src.ppm").string(), p.string()});
    process::test::exiftool({"-DateTimeOriginal=2018:03:04 05:06:07", p.string()});
    EXPECT_EQ(process::guess_shot_on({{p.string(), p.filename().string(), 0}}), "2018-03-04") << ext;
  }

  // A HEIC-style file: ftyp, then meta with an Exif item located in mdat.
  const std::string tiff = exif_block("2017:02:03 04:05:06", {});
  std::string item;
  put32be(item, 6);
  item += std::string("Exif\0\0", 6) + tiff;
  auto box = [](const std::string& type, const std::string& payload) {
    std::string b;
    put32be(b, static_cast<std::uint32_t>(payload.size() + 8));
    return b + type + payload;
  };
  std::string infe = std::string("\x02\0\0\0", 4) + std::string("\0\x01\0\0", 4) + "Exif" + std::string(1, '\0');
  std::string iinf = std::string("\0\0\0\0\0\x01", 6) + box("infe", infe);
  const std::string ftyp = box("ftyp", std::string("heic\0\0\0\0mif1heic", 16));
  auto build = [&](std::uint32_t offset) {
    std::string iloc = std::string("\0\0\0\0", 4) + "\x44" + std::string("\0", 1) + std::string("\0\x01", 2);
    iloc += std::string("\0\x01", 2) + std::string("\0\0", 2) + std::string("\0\x01", 2);
    put32be(iloc, offset);
    put32be(iloc, static_cast<std::uint32_t>(item.size()));
    return ftyp + box("meta", std::string(4, '\0') + box("iinf", iinf) + box("iloc", iloc));
  };
  const std::string head = build(0);
  const std::string file = build(static_cast<std::uint32_t>(head.size() + 8)) + box("mdat", item);
  write_file(dir / "x.heic", file);
  EXPECT_EQ(process::guess_shot_on({{(dir / "x.heic").string(), "x.heic", 0}}), "2017-02-03");
}

TEST(ExifReader, HostileOffsetsFailOrAreIgnored) {
  // IFD0 pointing past the end, an Exif IFD pointing at itself, a count that overruns.
  std::string past = "II*\0\xff\xff\xff\x00";
  std::string self = "II*\0\x08\0\0\0";
  put16(self, 1), put16(self, 0x8769), put16(self, 4), put32(self, 1), put32(self, 8), put32(self, 0);
  std::string overrun = "MM\0*\0\0\0\x08";
  overrun += std::string("\0\x01\x01\x32\0\x02\x7f\xff\xff\xff\0\0\0\x10\0\0\0\0", 18);
  for (const std::string& t : {past, self, overrun}) {
    auto r = process::parse_exif(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    if (r) {
      EXPECT_FALSE(r->date_time_original && !r->date_time_original->empty());
    }
  }
}

}  // namespace
