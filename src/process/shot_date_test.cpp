/*
 * Writes photos with chosen EXIF dates and checks that guess_shot_on returns the earliest usable
 * one among the first rows. For JPEG, exif_block builds the TIFF data, jpeg_with_exif wraps it in
 * a segment, and the fixture's photo method writes the file and returns its scan row. PNG, WebP
 * and TIFF files get their date from exiftool, while a minimal HEIC-style file is assembled by
 * hand around the same TIFF data. The last test passes broken TIFF bytes straight to parse_exif.
 */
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

using testing_support::IfdEntry;
using testing_support::in_place;
using testing_support::put_be;
using testing_support::put_ifd;
using testing_support::put_le;

// A little-endian TIFF block with IFD0 (DateTime) and an Exif IFD (DateTimeOriginal).
std::string exif_block(std::optional<std::string> original, std::optional<std::string> date_time) {
  // Layout: header (8), IFD0 at 8 with 2 entries, the Exif IFD after it with 1, string values at the end.
  const std::uint32_t ifd0_at = 8, exif_at = ifd0_at + 2 + 2 * 12 + 4, values_at = exif_at + 2 + 12 + 4;
  // Collects the strings that do not fit inside an entry. They start at values_at, which is 56:
  // the Exif IFD begins at 8 + 2 + 24 + 4 = 38 and takes another 18 bytes.
  std::string values;
  auto ascii = [&](std::uint16_t tag, const std::string& text) {
    const std::string v = text + '\0';
    const auto count = static_cast<std::uint32_t>(v.size());
    // The count includes the closing zero byte, and a value of up to four bytes sits in the entry
    // itself. So "" is stored in place, while four spaces make five bytes and go to the value
    // area.
    if (v.size() <= 4) return IfdEntry{tag, 2, count, in_place(v)};
    // The offset must be taken before the text is appended. With both dates given, DateTime lands
    // at 56 and, being 20 bytes long, puts DateTimeOriginal at 76.
    const IfdEntry e{tag, 2, count, values_at + static_cast<std::uint32_t>(values.size())};
    values += v;
    return e;
  };
  // A missing date is replaced by another tag rather than left out, because the offsets above
  // assume two entries here and one in the Exif IFD.
  const IfdEntry ifd0_first = date_time ? ascii(0x0132, *date_time) : IfdEntry{0x0131, 2, 1, 0};  // Software: ""
  const IfdEntry exif_only =
      original ? ascii(0x9003, *original) : IfdEntry{0x9000, 7, 4, in_place("0230")};  // ExifVersion
  std::string tiff = "II";
  put_le(tiff, 42, 2);
  put_le(tiff, ifd0_at, 4);
  // The parts must be appended in the order used to compute the offsets: header, IFD0, Exif IFD,
  // then values.
  put_ifd(tiff, {ifd0_first, {0x8769, 4, 1, exif_at}});
  put_ifd(tiff, {exif_only});
  return tiff + values;
}

std::string jpeg_with_exif(const std::string& plain_jpeg, const std::string& tiff) {
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string out = "\xFF\xD8\xFF\xE1";
  // The segment length is big-endian and counts its own two bytes but not the marker. With only an
  // original date of 19 characters, the TIFF data is 76 bytes, app1 is 82 and the length is 84.
  out += static_cast<char>((app1.size() + 2) >> 8), out += static_cast<char>((app1.size() + 2) & 255);
  // Skips the plain file's first two bytes, the start-of-image marker, since out already begins
  // with one.
  return out + app1 + plain_jpeg.substr(2);
}

class ShotDate : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::write_ppm(dir / "src.ppm", 8, 8, testing_support::gradient_pixels(8, 8));
    testing_support::convert({(dir / "src.ppm").string(), (dir / "plain.jpg").string()});
    plain = read_file(dir / "plain.jpg");
  }
  // With neither date the plain JPEG is written unchanged. The row's size can stay 0 because
  // guess_shot_on reads only the path.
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
  // A blank original is still present, so it is chosen over DateTime and then refused as shorter
  // than ten characters. Only the year 0000 is refused, so "2023-00-00" passes. In the multi-byte
  // case the byte at index 10 continues a character, and cutting there would split it.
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
  // Runs on across the cases so that no photo overwrites an earlier one.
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
    // Index 24 is the first row past the limit, so its date must not be seen until it is swapped
    // into index 23.
    rows.push_back(i == 24 ? photo("late.jpg", "2020:01:01 00:00:00", {}) : photo(std::to_string(i) + ".jpg", {}, {}));
  }
  // A file that cannot be read is passed over without ending the search, but it still uses up one
  // of the 24 rows.
  rows[3] = {(dir / "missing.jpg").string(), "missing.jpg", 0};
  EXPECT_EQ(process::guess_shot_on(rows), std::nullopt);
  std::swap(rows[23], rows[24]);
  EXPECT_EQ(process::guess_shot_on(rows), "2020-01-01");
}

TEST_F(ShotDate, EveryContainer) {
  for (const char* ext : {"png", "webp", "tif"}) {
    const fs::path p = dir / (std::string("c.") + ext);
    testing_support::convert({(dir / "src.ppm").string(), p.string()});
    testing_support::exiftool({"-DateTimeOriginal=2018:03:04 05:06:07", p.string()});
    EXPECT_EQ(process::guess_shot_on({{p.string(), p.filename().string(), 0}}), "2018-03-04") << ext;
  }

  // A HEIC-style file: ftyp, then meta with an Exif item located in mdat.
  const std::string tiff = exif_block("2017:02:03 04:05:06", {});
  // The leading 6 is the distance from the end of this field to the TIFF header, past "Exif" and
  // two zero bytes.
  std::string item;
  put_be(item, 6, 4);
  item += std::string("Exif\0\0", 6) + tiff;
  auto box = [](const std::string& type, const std::string& payload) {
    std::string b;
    // A box's size includes its own eight bytes of size and type.
    put_be(b, payload.size() + 8, 4);
    return b + type + payload;
  };
  // Lengths are given explicitly because these literals contain zero bytes, at which a plain C
  // string would end.
  std::string infe = std::string("\x02\0\0\0", 4) + std::string("\0\x01\0\0", 4) + "Exif" + std::string(1, '\0');
  std::string iinf = std::string("\0\0\0\0\0\x01", 6) + box("infe", infe);
  const std::string ftyp = box("ftyp", std::string("heic\0\0\0\0mif1heic", 16));
  auto build = [&](std::uint32_t offset) {
    std::string iloc = std::string("\0\0\0\0", 4) + "\x44" + std::string("\0", 1) + std::string("\0\x01", 2);
    iloc += std::string("\0\x01", 2) + std::string("\0\0", 2) + std::string("\0\x01", 2);
    put_be(iloc, offset, 4);
    put_be(iloc, item.size(), 4);
    return ftyp + box("meta", std::string(4, '\0') + box("iinf", iinf) + box("iloc", iloc));
  };
  // The item's position depends on the size of the boxes before it. The offset field is four bytes
  // whatever its value, so a first build with 0 measures the head: 101 bytes, which with the
  // 8-byte mdat header puts the item at 109.
  const std::string head = build(0);
  const std::string file = build(static_cast<std::uint32_t>(head.size() + 8)) + box("mdat", item);
  write_file(dir / "x.heic", file);
  EXPECT_EQ(process::guess_shot_on({{(dir / "x.heic").string(), "x.heic", 0}}), "2017-02-03");
}

TEST(ExifReader, HostileOffsetsFailOrAreIgnored) {
  // IFD0 pointing past the end, an Exif IFD pointing at itself, a count that overruns.
  std::string past = "II*\0\xff\xff\xff\x00";
  std::string self = "II*\0\x08\0\0\0";
  put_ifd(self, {{0x8769, 4, 1, 8}});
  std::string overrun = "MM\0*\0\0\0\x08";
  overrun += std::string("\0\x01\x01\x32\0\x02\x7f\xff\xff\xff\0\0\0\x10\0\0\0\0", 18);
  for (const std::string& t : {past, self, overrun}) {
    auto r = process::parse_exif(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    // Both an error and a result are accepted, as long as a result carries no non-empty original
    // date.
    if (r) {
      EXPECT_FALSE(r->date_time_original && !r->date_time_original->empty());
    }
  }
}

}  // namespace
