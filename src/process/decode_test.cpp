/*
 * Checks the decoders from outside, through process::decode_image and decode_image_bytes, on
 * pictures that each test makes in its own temporary directory. Where geometry matters, a test
 * writes the six-letter picture as PPM, has convert turn it into the format under test, sometimes
 * edits metadata with exiftool, then decodes the result and reads the letters back as a string
 * such as "ABC/DEF". Where exact sample values matter, small files are written byte by byte and
 * the decoded pixels are compared whole. The remaining tests look at the error text, because it
 * shows which check refused the input.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "process/images_for_test.hpp"
#include "process/process_internal.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::convert;
using testing_support::exiftool;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Six colours far apart, so that even a lossy format keeps them apart.
constexpr std::uint8_t kColours[6][3] = {{250, 10, 10},  {10, 250, 10},  {10, 10, 250},
                                         {250, 250, 10}, {10, 250, 250}, {250, 10, 250}};

// Stored as A B C / D E F, each letter a block x block square.
std::vector<std::uint8_t> letters_image(int block) {
  const int w = 3 * block, h = 2 * block;
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w * h * 3));
  for (int y = 0; y < h; ++y) {
    // Integer division finds the block: with block 8, pixel (17, 9) gives 1 * 3 + 2 = 5, the
    // colour of F.
    for (int x = 0; x < w; ++x) std::memcpy(&p[(y * w + x) * 3], kColours[(y / block) * 3 + x / block], 3);
  }
  return p;
}

// The letter seen at block (bx, by) of a decoded image.
char letter_at(const process::DecodedImage& im, int block, int bx, int by) {
  // Sampling the middle of the block keeps away from its edges, where lossy compression mixes
  // neighbouring colours. With block 40, letter (2, 1) is read at pixel (100, 60). There is no
  // bounds check, so the block must lie inside the picture.
  const std::size_t x = std::size_t(bx * block + block / 2), y = std::size_t(by * block + block / 2);
  const std::uint8_t* p = &im.pixels[(y * im.width + x) * 3];
  for (int i = 0; i < 6; ++i) {
    // Channels in kColours are 10 or 250, so a tolerance below 40 accepts 0 to 49 or 211 to 255.
    // The two ranges do not meet, hence at most one letter can match.
    if (std::abs(p[0] - kColours[i][0]) < 40 && std::abs(p[1] - kColours[i][1]) < 40 &&
        std::abs(p[2] - kColours[i][2]) < 40) {
      return static_cast<char>('A' + i);
    }
  }
  // A colour that matches nothing becomes a visible mark in the compared string, so a failure
  // shows which block went wrong.
  return '?';
}

// The row and column counts come from the decoded size, so a quarter turn shows up as three rows
// of two, "AD/BE/CF". Pixels beyond the last full block are ignored, and a picture smaller than
// one block gives an empty row or string.
std::string rows_of_letters(const process::DecodedImage& im, int block) {
  std::string out;
  for (std::uint32_t by = 0; by < im.height / block; ++by) {
    if (by > 0) out += '/';
    for (std::uint32_t bx = 0; bx < im.width / block; ++bx) out += letter_at(im, block, int(bx), int(by));
  }
  return out;
}

// A minimal ICC profile that libpng accepts: a header and an empty tag table.
std::string small_icc_profile() {
  std::string p(132, '\0');
  // Copies exactly four characters and leaves out the terminator, so neighbouring fields stay
  // untouched.
  auto put = [&](std::size_t at, const char* s) { std::memcpy(&p[at], s, 4); };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // ICC numbers are big-endian: 132 is written as 00 00 00 84.
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The profile's own size field, which has to agree with the length of the string above; change
  // both together.
  put32(0, 132);
  put32(8, 0x02100000);
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  put32(68, 0x0000F6D6);
  put32(72, 0x00010000);
  put32(76, 0x0000D32D);
  return p;
}

// One encoded file per format is copied and retagged for each orientation, so the stored pixels
// stay the same and only the tag can explain a different result.
TEST(DecodeImage, AppliesEachExifOrientation) {
  struct Case {
    int orientation;
    // The letters expected after turning. Orientation 6 is a quarter turn clockwise: the left
    // column A, D read from the bottom up becomes the top row "DA".
    const char* upright;
  } cases[] = {{1, "ABC/DEF"},  {2, "CBA/FED"},  {3, "FED/CBA"},  {4, "DEF/ABC"},
               {5, "AD/BE/CF"}, {6, "DA/EB/FC"}, {7, "FC/EB/DA"}, {8, "CF/BE/AD"}};
  TempDir dir;
  // Taller than a band of rows, so that rows arrive in several bands.
  constexpr int kBlock = 40;
  testing_support::write_ppm(dir / "src.ppm", 3 * kBlock, 2 * kBlock, letters_image(kBlock));
  // Interlaced PNG, WebP and tiles are written in bands of their own.
  const struct Format {
    const char* name;
    const char* ext;
    std::vector<std::string> options;
  } formats[] = {{"png", "png", {}},
                 {"interlaced png", "png", {"-interlace", "PNG"}},
                 {"jpg", "jpg", {}},
                 {"tif", "tif", {}},
                 {"tiled tif", "tif", {"-define", "tiff:tile-geometry=32x32"}},
                 {"webp", "webp", {}}};
  for (const auto& f : formats) {
    const std::string ext = f.ext;
    const fs::path base = dir / ("base." + ext);
    std::vector<std::string> args = {(dir / "src.ppm").string(), "-quality", "95"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.push_back(base.string());
    convert(args);
    for (const auto& c : cases) {
      const fs::path file = dir / (std::to_string(c.orientation) + "." + ext);
      // Formats that share an extension, such as plain and tiled TIFF, reuse the same file names,
      // so the copy from the earlier round has to be replaced.
      fs::copy_file(base, file, fs::copy_options::overwrite_existing);
      // The # makes exiftool take the value as the raw tag number instead of a description in
      // words.
      exiftool({"-Orientation#=" + std::to_string(c.orientation), file.string()});
      auto im = process::decode_image(file);
      // An assertion, not an expectation, because the lines below dereference the result. The
      // message, with its call to error(), is evaluated only on failure.
      ASSERT_TRUE(im) << f.name << " " << c.orientation << ": " << im.error();
      EXPECT_EQ(rows_of_letters(*im, kBlock), c.upright) << f.name << " orientation " << c.orientation;
      // Orientations 5 to 8 swap the sides: the stored 120 x 80 picture comes out 80 x 120.
      const bool quarter = c.orientation >= 5;
      EXPECT_EQ(im->width, quarter ? 2u * kBlock : 3u * kBlock);
    }
  }
}

TEST(DecodeImage, FormatsAndVariants) {
  TempDir dir;
  constexpr int kBlock = 8;
  testing_support::write_ppm(dir / "src.ppm", 3 * kBlock, 2 * kBlock, letters_image(kBlock));
  write_file(dir / "profile.icc", small_icc_profile());
  const std::string src = (dir / "src.ppm").string();
  struct Case {
    // Also the output file name, so its extension chooses the format that convert writes.
    const char* name;
    std::vector<std::string> options;
    // Grey output loses the colours that tell letters apart, so these cases only check that the
    // three channels are equal.
    bool grey;
    bool with_profile;
  } cases[] = {
      {"baseline.jpg", {"-quality", "95"}, false, true},
      {"progressive.jpg", {"-quality", "95", "-interlace", "Plane"}, false, false},
      {"grey.jpg", {"-colorspace", "Gray"}, true, false},
      {"cmyk.jpg", {"-quality", "95", "-colorspace", "CMYK"}, false, false},
      {"palette.png", {"-type", "Palette"}, false, false},
      {"png8.png", {}, false, false},
      {"grey.png", {"-colorspace", "Gray"}, true, false},
      {"deep.png", {"-depth", "16"}, false, false},
      {"interlaced.png", {"-interlace", "PNG"}, false, false},
      {"alpha.png", {"-alpha", "set"}, false, false},
      {"lossless.webp", {"-define", "webp:lossless=true"}, false, true},
      {"lossy.webp", {"-quality", "95"}, false, false},
      {"plain.tif", {}, false, true},
      {"deep.tif", {"-depth", "16"}, false, false},
      {"lzw.tif", {"-compress", "LZW"}, false, false},
      {"palette.gif", {}, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{src};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const fs::path out = dir / c.name;
    // The PNG8: prefix makes ImageMagick write a palette PNG, which the extension alone would not
    // ask for.
    args.push_back((std::string(c.name) == "png8.png" ? "PNG8:" : "") + out.string());
    convert(args);
    // With <= exiftool fills the tag from the contents of the named file. This has to follow the
    // conversion, since it edits the finished picture.
    if (c.with_profile) exiftool({"-icc_profile<=" + (dir / "profile.icc").string(), out.string()});
    auto im = process::decode_image(out);
    ASSERT_TRUE(im) << c.name << ": " << im.error();
    EXPECT_EQ(im->width, 3u * kBlock) << c.name;
    EXPECT_EQ(im->height, 2u * kBlock) << c.name;
    // Rows are packed RGB without padding: 24 x 16 x 3 = 1152 bytes.
    EXPECT_EQ(im->pixels.size(), std::size_t{im->width} * im->height * 3) << c.name;
    // Pixel (4, 4), the middle of block A.
    const std::uint8_t* centre = &im->pixels[(4 * im->width + 4) * 3];
    if (c.grey) {
      EXPECT_TRUE(centre[0] == centre[1] && centre[1] == centre[2]) << c.name;
    } else {
      EXPECT_EQ(rows_of_letters(*im, kBlock), "ABC/DEF") << c.name;
    }
    // Compared in both directions: a stored profile must be carried over, and a file without one
    // must not gain one.
    EXPECT_EQ(im->icc_profile.has_value(), c.with_profile) << c.name;
    // The expectation above does not stop the test, so the optional is checked again before it is
    // read.
    if (c.with_profile && im->icc_profile) {
      EXPECT_EQ(*im->icc_profile, small_icc_profile()) << c.name;
    }
  }
}

// libpng checks embedded profiles, so this one needs a real profile; the one
// that comes with Ghostscript serves where it is installed.
TEST(DecodeImage, PngProfileIsCarried) {
  const fs::path profile = "/usr/share/color/icc/ghostscript/srgb.icc";
  if (!fs::exists(profile)) GTEST_SKIP() << "no ICC profile on this machine";
  TempDir dir;
  convert({"-size", "24x16", "xc:red", "-profile", profile.string(), (dir / "p.png").string()});
  auto im = process::decode_image(dir / "p.png");
  ASSERT_TRUE(im) << im.error();
  ASSERT_TRUE(im->icc_profile);
  EXPECT_EQ(*im->icc_profile, read_file(profile));
}

// Hand-made files where the exact stored values matter.
TEST(DecodeImage, AlphaIsDroppedWithoutBlendingAndQoiDecodes) {
  TempDir dir;
  // A 2x1 RGBA image: an opaque red pixel and a fully transparent one whose stored colour is (20, 40, 60).
  const std::string header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // The length is given because the data holds zero bytes, at which a plain C string would end.
  write_file(dir / "a.pam", header + std::string("\xff\x00\x00\xff\x14\x28\x3c\x00", 8));
  convert({(dir / "a.pam").string(), (dir / "a.png").string()});
  auto png = process::decode_image(dir / "a.png");
  ASSERT_TRUE(png) << png.error();
  // The second pixel keeps its stored colour although its alpha is 0; blending it onto black would
  // have given 0, 0, 0.
  EXPECT_EQ(png->pixels, (std::vector<std::uint8_t>{255, 0, 0, 20, 40, 60}));

  // QOI: header, one QOI_OP_RGB pixel, a run of two, one QOI_OP_RGBA, end marker.
  std::string qoi = std::string("qoif") + std::string("\0\0\0\x04\0\0\0\x01\x04\x00", 10) + "\xfe\x0a\x14\x1e" +
                    "\xc1" + "\xff\x01\x02\x03\x00" + std::string("\0\0\0\0\0\0\0\x01", 8);
  write_file(dir / "q.qoi", qoi);
  auto q = process::decode_image(dir / "q.qoi");
  ASSERT_TRUE(q) << q.error();
  // The first opcode sets (10, 20, 30). In 0xC1 the low six bits are 1, stored as one less than
  // the run, so that pixel repeats twice. The last opcode sets (1, 2, 3), and alpha does not reach
  // the output.
  EXPECT_EQ(q->pixels, (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30, 1, 2, 3}));
}

// TIFF samples are read as stored: alpha is dropped without premultiplying
// (a half-transparent (68,58,57) stays (68,58,57)), and 16-bit, 32-bit and
// floating-point samples are scaled to 8 bits, whatever the layout on disk.
TEST(DecodeImage, TiffSamplesAreReadAsStored) {
  TempDir dir;
  // Colour: (68,58,57) at alpha 128, then (200,100,0) opaque. Grey: 68 at alpha 128, then 200 opaque.
  const std::string rgba_header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  write_file(dir / "rgba.pam", rgba_header + std::string("\x44\x3a\x39\x80\xc8\x64\x00\xff", 8));
  const std::string grey_header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
  write_file(dir / "greya.pam", grey_header + std::string("\x44\x80\xc8\xff", 4));
  write_file(dir / "bw.pgm", std::string("P5\n4 1\n255\n") + std::string("\x00\xff\xff\x00", 4));
  const std::vector<std::uint8_t> colour = {68, 58, 57, 200, 100, 0};
  // Grey comes out as RGB, so each sample is expected three times.
  const std::vector<std::uint8_t> grey = {68, 68, 68, 200, 200, 200};
  const std::vector<std::uint8_t> bw = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
  // 27 x 18: several strips, and tiles cut at the right and bottom edges.
  const std::vector<std::uint8_t> letters = letters_image(9);
  // With 16 x 16 tiles the right column uses 11 pixels of its width and the bottom row 2 of its
  // height. With four rows per strip there are five strips, the last holding two rows.
  testing_support::write_ppm(dir / "letters.ppm", 27, 18, letters);
  // Keeps the colour samples unmultiplied in the file. Associated alpha would store 68 at alpha
  // 128 as about 34, and the expected values would no longer be the stored ones.
  const std::vector<std::string> unassociated = {"-define", "tiff:alpha=unassociated"};
  // Takes the first list by value, so appending leaves the shared option lists unchanged for the
  // next case.
  auto with = [&](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // ImageMagick writes floating-point TIFF with a predictor, which needs a compression that takes one.
  const std::vector<std::string> floating = {"-depth",    "32", "-define", "quantum:format=floating-point",
                                             "-compress", "Zip"};
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> options;
    // A reference to one of the vectors above, which therefore have to outlive the table.
    const std::vector<std::uint8_t>& expected;
  } cases[] = {
      {"rgba8", "rgba.pam", unassociated, colour},
      {"rgba16", "rgba.pam", with(unassociated, {"-depth", "16"}), colour},
      {"rgba16 lzw", "rgba.pam", with(unassociated, {"-depth", "16", "-compress", "LZW"}), colour},
      {"rgba float", "rgba.pam", with(unassociated, floating), colour},
      {"rgb float", "rgba.pam", with({"-alpha", "off"}, floating), colour},
      {"rgba separate planes", "rgba.pam", with(unassociated, {"-interlace", "Plane"}), colour},
      {"rgba16 tiled", "rgba.pam", with(unassociated, {"-depth", "16", "-define", "tiff:tile-geometry=16x16"}), colour},
      {"grey alpha8", "greya.pam", unassociated, grey},
      {"grey16", "greya.pam", {"-alpha", "off", "-depth", "16"}, grey},
      {"grey float", "greya.pam", with({"-alpha", "off"}, floating), grey},
      {"palette", "rgba.pam", {"-alpha", "off", "-type", "Palette"}, colour},
      {"1-bit", "bw.pgm", {"-depth", "1"}, bw},
      {"4-bit", "bw.pgm", {"-depth", "4"}, bw},
      {"1-bit min-is-white fax", "bw.pgm", {"-compress", "Group4"}, bw},
      {"planes in strips",
       "letters.ppm",
       {"-interlace", "Plane", "-define", "tiff:rows-per-strip=4", "-compress", "LZW"},
       letters},
      {"16-bit edge tiles", "letters.ppm", {"-depth", "16", "-define", "tiff:tile-geometry=16x16"}, letters},
      {"planes in tiles", "letters.ppm", {"-interlace", "Plane", "-define", "tiff:tile-geometry=16x16"}, letters},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / (std::string(c.name) + ".tif");
    std::vector<std::string> args = {(dir / c.source).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.string());
    convert(args);
    auto im = process::decode_image(file);
    ASSERT_TRUE(im) << c.name << ": " << im.error();
    // Exact equality, without the tolerance of letter_at, so a new case here needs lossless
    // compression. Widening and narrowing must cancel out: 68 becomes 68 * 257 = 17476 in 16 bits
    // and has to return as 68.
    EXPECT_EQ(im->pixels, c.expected) << c.name;
  }
}

TEST(DecodeImage, ContentDecidesTheFormat) {
  TempDir dir;
  testing_support::write_ppm(dir / "src.ppm", 24, 16, letters_image(8));
  convert({(dir / "src.ppm").string(), (dir / "real.jpg").string()});
  // JPEG bytes under a PNG name: decoding succeeds only if the format is taken from the contents.
  fs::copy_file(dir / "real.jpg", dir / "named.png");
  auto im = process::decode_image(dir / "named.png");
  ASSERT_TRUE(im) << im.error();
  EXPECT_EQ(im->width, 24u);

  write_file(dir / "text.jpg", "this is not a photo at all");
  write_file(dir / "text.png", "this is not a photo at all");
  write_file(dir / "text.xyz", "this is not a photo at all");
  // Known and unknown extensions alike must give an error with some text when the contents are no
  // picture.
  for (const char* name : {"text.jpg", "text.png", "text.xyz"}) {
    auto bad = process::decode_image(dir / name);
    ASSERT_FALSE(bad) << name;
    EXPECT_FALSE(bad.error().empty());
  }
  auto missing = process::decode_image(dir / "missing.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(DecodeImage, HeifFamilyRefusedWithoutOpening) {
  for (const char* name : {"/nonexistent/x.heic", "/nonexistent/x.HEIF", "/nonexistent/x.Avif", "/nonexistent/.heic",
                           "/nonexistent/a.jpg.heic"}) {
    // None of these paths exists, so opening one would give the missing-file error instead. The
    // names also cover mixed case, a name that is nothing but the suffix, and a double extension
    // where the last one counts.
    auto im = process::decode_image(name);
    ASSERT_FALSE(im);
    EXPECT_EQ(im.error(), "HEIF/HEIC decoding is not available in this build");
  }
}

TEST(DecodeImage, DamagedAndHostileFilesFailCleanly) {
  TempDir dir;
  testing_support::write_ppm(dir / "src.ppm", 64, 48, testing_support::gradient_pixels(64, 48));
  for (const char* ext : {"jpg", "png", "webp", "tif", "gif"}) {
    const fs::path file = dir / (std::string("full.") + ext);
    convert({(dir / "src.ppm").string(), file.string()});
    const std::string bytes = read_file(file);
    // Half the bytes normally leave the header readable but cut the pixel data, so the decoder has
    // to notice the early end instead of returning a partly filled picture.
    const std::string half = bytes.substr(0, bytes.size() / 2);
    auto im =
        process::decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(half.data()), half.size()), ext);
    EXPECT_FALSE(im) << "truncated " << ext;
  }

  // Headers that claim a huge picture: refused from the header, before any pixel memory is taken.
  std::string jpeg = read_file(dir / "full.jpg");
  // Looks for the baseline frame header, marker FF C0. Two length bytes and one precision byte
  // follow the marker, so height sits at i + 5 and width at i + 7, high byte first. The loop bound
  // keeps i + 8 inside the string.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (static_cast<std::uint8_t>(jpeg[i]) == 0xFF && static_cast<std::uint8_t>(jpeg[i + 1]) == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = '\xea';  // 60000 x 60000
      jpeg[i + 6] = jpeg[i + 8] = '\x60';
      // Only the first match is patched; the same two bytes further on could be something else.
      break;
    }
  }
  // Only the 14 header bytes, with no pixel data at all. decode_qoi has to check the claimed size
  // before the stream length, or the error would be about data ending early.
  std::string qoi = std::string("qoif") + std::string("\x7f\xff\xff\xff\x7f\xff\xff\xff\x03\x00", 10);
  // A tiny PNG whose text chunk claims almost 2 GB: refused from the chunk header.
  std::string png = read_file(dir / "full.png");
  // Offset 33 is just past the 8-byte signature and the 25-byte IHDR chunk. chunks_fit steps over
  // IHDR, reads a length of 1982955301 here and finds far fewer bytes left.
  png.insert(33, std::string("\x76\x31\x7f\x25tEXt", 8) + std::string(16, 'x'));
  {
    auto im =
        process::decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), "png");
    ASSERT_FALSE(im);
    // The exact text shows that the refusal came from decode_png's own scan, before libpng was
    // started.
    EXPECT_EQ(im.error(), "PNG chunk is longer than the file");
  }
  for (const auto& [name, bytes] : {std::pair{"jpg", jpeg}, std::pair{"qoi", qoi}}) {
    auto im =
        process::decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name);
    ASSERT_FALSE(im) << name;
    // Naming the limit proves that size was the reason; any other decoding error would also make
    // the result false.
    EXPECT_NE(im.error().find("512 MiB"), std::string::npos) << name << ": " << im.error();
  }
}

}  // namespace
