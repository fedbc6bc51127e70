/*
 * Checks the photo resizer, the JPEG encoder and the thumbnail maker by their results: sizes,
 * pixel differences, marker segments and files read back. Source pictures are generated in code,
 * and ImageMagick and ExifTool turn them into the files that the decoder reads and supply a
 * reference resize. Each test that touches the disk works in a TempDir of its own. The two psnr
 * and marker-parsing helpers further down let tests compare lossy output by error level and
 * encoder settings by header bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <cstring>

#include "process/images_for_test.hpp"
#include "process/process_internal.hpp"
#include "process/resize_internal.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

TEST(Resize, TargetSizes) {
  // Each row is width, height, long-edge limit and expected size. For 4000 x 6000 at 480 the width
  // is 4000 * 480 / 6000 = 320. For 5000 x 3 the height would be 0.288, which is raised to 1 so
  // that a side never vanishes. The last row has a long edge already under its limit, so its zero
  // width passes through unchanged.
  struct Case {
    std::uint32_t w, h, edge, out_w, out_h;
  } cases[] = {
      {6000, 4000, 1800, 1800, 1200},
      {4000, 6000, 480, 320, 480},
      {1000, 800, 1800, 1000, 800},
      {5000, 3, 480, 480, 1},
      {3, 5000, 480, 1, 480},
      {6000, 4000, 0, 6000, 4000},
      {1000, 1000, 500, 500, 500},
      {1000, 5, 100, 100, 1},
      {1000, 15, 100, 100, 2},  // 1.5 rounds up
      {0, 10, 20, 0, 10},
  };
  for (const auto& c : cases) {
    auto size = process::target_size(c.w, c.h, c.edge);
    ASSERT_TRUE(size) << c.w << "x" << c.h;
    EXPECT_EQ(*size, std::pair(c.out_w, c.out_h)) << c.w << "x" << c.h << " at " << c.edge;
  }
  // target_size lets a zero side through, so refusing such an image is up to resize_to_long_edge.
  for (auto [w, h] : {std::pair{0u, 5000u}, std::pair{5000u, 0u}}) {
    auto bad = process::resize_to_long_edge(w, h, {}, 480);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Image dimensions are invalid");
  }
  // 100 x 100 RGB needs 30000 bytes, so a buffer of 10 must be refused before any filtering reads
  // it.
  EXPECT_FALSE(process::resize_to_long_edge(100, 100, std::vector<std::uint8_t>(10), 50));
}

TEST(Resize, KeepsPixelsWhenNotShrinking) {
  auto pixels = testing_support::gradient_pixels(40, 30);
  // Zero means no limit, 40 equals the long side and 100 exceeds it; none of them may alter a
  // byte.
  for (std::uint32_t edge : {0u, 40u, 100u}) {
    auto r = process::resize_to_long_edge(40, 30, std::vector<std::uint8_t>(pixels), edge);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixels, pixels);
  }
}

TEST(Resize, MatchesImageMagickLanczos) {
  TempDir dir;
  struct Case {
    std::uint32_t w, h, edge;
  } cases[] = {{640, 427, 200}, {300, 500, 299}, {1000, 60, 97}, {257, 255, 32}};
  for (const auto& c : cases) {
    auto pixels = testing_support::gradient_pixels(c.w, c.h);
    // Photo-like texture: a little deterministic noise over the gradients.
    std::uint32_t seed = 12345;
    // The seed restarts for each case and unsigned overflow wraps, so the noise is the same on
    // every run. The offset lies in -10..10, and the clamp keeps the sum within a byte.
    for (auto& v : pixels) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(std::clamp<int>(v + static_cast<int>((seed >> 16) % 21) - 10, 0, 255));
    }
    testing_support::write_ppm(dir / "in.ppm", c.w, c.h, pixels);
    // The pixels are moved away here, so the PPM for ImageMagick has to be written first.
    auto ours = process::resize_to_long_edge(c.w, c.h, std::move(pixels), c.edge);
    ASSERT_TRUE(ours);
    // The trailing "!" makes ImageMagick take the exact size instead of fitting the aspect ratio
    // itself; 640 x 427 at 200 gives "200x133!".
    testing_support::convert({(dir / "in.ppm").string(), "-filter", "Lanczos", "-resize",
                              std::to_string(ours->width) + "x" + std::to_string(ours->height) + "!",
                              (dir / "out.ppm").string()});
    const auto theirs = testing_support::read_ppm(dir / "out.ppm");
    ASSERT_EQ(theirs.width, ours->width);
    ASSERT_EQ(theirs.height, ours->height);
    double total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < theirs.pixels.size(); ++i) {
      const int d = std::abs(int(theirs.pixels[i]) - int(ours->pixels[i]));
      total += d;
      worst = std::max(worst, d);
    }
    // The mean catches a slight drift over the whole picture, the worst difference a local fault
    // such as a bad edge that the mean would hide.
    EXPECT_LT(total / theirs.pixels.size(), 0.6) << c.w << "x" << c.h << " to " << c.edge;
    EXPECT_LE(worst, 6) << c.w << "x" << c.h << " to " << c.edge;
  }
}

// Peak signal-to-noise ratio in dB; higher is closer. Buffers that differ in size or are empty
// score 0, so they fail a minimum, and identical ones score 99 instead of dividing by zero. A
// difference of 1 in every byte gives a mean square of 1, about 48.1 dB.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / a.size();
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A JPEG photo is decoded whole and both outputs are Lanczos3 resizes of the
// full image. A zone plate of 3600 x 2400 made at 1800 px must therefore match
// the same pixels given losslessly (TIFF): shrinking by the decoder's DCT
// scaling instead, which lands exactly on 1800 px, aliases the rings and
// falls some 20 dB short.
TEST(ResizeEncodeWrite, JpegOutputsAreLanczosResizesOfTheWholePhoto) {
  TempDir dir;
  constexpr std::uint32_t kW = 3600, kH = 2400;
  std::vector<std::uint8_t> plate(std::size_t{kW} * kH * 3);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const double dx = x - kW / 2.0, dy = y - kH / 2.0;
      // The rings tighten outwards: the phase advances pi * r / kW per pixel, so at r = 1800 a
      // ring spans 4 pixels, or 2 after halving, the finest that can be kept. The corners, at r of
      // about 2163, go beyond that and show aliasing if the filter is wrong.
      const double phase = std::numbers::pi * (dx * dx + dy * dy) / (2.0 * kW);
      std::uint8_t* p = plate.data() + (std::size_t{y} * kW + x) * 3;
      // Values stay within 18..238, which leaves headroom for the filter's overshoot before
      // clamping.
      p[0] = static_cast<std::uint8_t>(std::lround(127.5 + 110 * std::cos(phase)));
      p[1] = static_cast<std::uint8_t>(std::lround(127.5 + 110 * std::sin(phase)));
      p[2] = static_cast<std::uint8_t>(x * 255 / kW);
    }
  }
  testing_support::write_ppm(dir / "plate.ppm", kW, kH, plate);
  // High quality and unsubsampled chroma keep the JPEG source close to the TIFF, so that the
  // comparison measures the resize and not the source's compression.
  testing_support::convert(
      {(dir / "plate.ppm").string(), "-quality", "95", "-sampling-factor", "1x1", (dir / "plate.jpg").string()});
  testing_support::convert({(dir / "plate.ppm").string(), "-compress", "none", (dir / "plate.tif").string()});
  for (const auto& [edge, thumb_edge] : {std::pair{1800u, 480u}, std::pair{1200u, 900u}}) {
    // Indexed by source (JPEG, TIFF), then by output (main, thumbnail). Both sources write to the
    // same two paths, so each round must read its files back before the next one overwrites them.
    std::vector<std::uint8_t> outputs[2][2];
    for (int i = 0; i < 2; ++i) {
      const std::string source = i == 0 ? "plate.jpg" : "plate.tif";
      process::MemoryBudget budget(process::kRunMemoryBudget);
      auto files = process::write_two_outputs(dir / source, {edge, 100, dir / "main.jpg"},
                                              {thumb_edge, 100, dir / "thumb.jpg"}, budget);
      ASSERT_TRUE(files) << files.error();
      for (int o = 0; o < 2; ++o) {
        auto back = process::decode_image(dir / (o == 0 ? "main.jpg" : "thumb.jpg"));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width, o == 0 ? edge : thumb_edge);
        outputs[i][o] = std::move(back->pixels);
      }
    }
    // 40 dB allows a mean square error of about 6.5, or some 2.5 levels per sample.
    EXPECT_GT(psnr(outputs[0][0], outputs[1][0]), 40.0) << "main output at " << edge;
    EXPECT_GT(psnr(outputs[0][1], outputs[1][1]), 40.0) << "thumbnail at " << thumb_edge;
  }
}

// One header segment: the byte after 0xFF, and the content without its two length bytes.
struct Marker {
  std::uint8_t code;
  std::string payload;
};

// Walks the segments from just after the two-byte start-of-image marker. The big-endian length
// counts itself but not the marker: a length of 16 means 14 payload bytes and a step of 18. The
// walk ends with the start-of-scan segment (0xDA) included, because the compressed data after it
// has no lengths to follow.
std::vector<Marker> markers_before_scan(const std::string& jpeg) {
  std::vector<Marker> out;
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[pos]) == 0xFF) {
    const auto code = static_cast<std::uint8_t>(jpeg[pos + 1]);
    const std::size_t len = (static_cast<std::uint8_t>(jpeg[pos + 2]) << 8) | static_cast<std::uint8_t>(jpeg[pos + 3]);
    out.push_back({code, jpeg.substr(pos + 4, len - 2)});
    if (code == 0xDA) break;
    pos += 2 + len;
  }
  return out;
}

TEST(EncodeJpeg, ProgressiveFullChromaWithProfileChunks) {
  auto pixels = testing_support::gradient_pixels(64, 48);
  // Too long for one APP2 segment: 65533 content bytes less a 14-byte chunk header leave 65519,
  // and the other 4481 go into a second one.
  std::string profile(70000, '\0');
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<char>(i * 7);
  auto jpeg = process::encode_jpeg(64, 48, pixels, 85, profile);
  ASSERT_TRUE(jpeg) << jpeg.error();
  const std::string bytes(jpeg->begin(), jpeg->end());
  const auto markers = markers_before_scan(bytes);

  std::vector<const Marker*> app2, sof2;
  for (const auto& m : markers) {
    if (m.code == 0xE2) app2.push_back(&m);
    if (m.code == 0xC2) sof2.push_back(&m);
    EXPECT_NE(m.code, 0xE1) << "no EXIF is written";
    EXPECT_NE(m.code, 0xC0) << "not baseline";
  }
  ASSERT_EQ(sof2.size(), 1u);
  const std::string& sof = sof2[0]->payload;  // precision, height, width, components, then 3 bytes each
  ASSERT_EQ(static_cast<int>(sof[5]), 3);
  // The byte after each component's id holds its horizontal and vertical sampling factors, one in
  // each half; 0x11 for all three means that chroma keeps full resolution.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<int>(sof[6 + c * 3 + 1]), 0x11) << "component " << c;

  ASSERT_EQ(app2.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < app2.size(); ++i) {
    const std::string& p = app2[i]->payload;
    // The explicit length keeps the terminating zero, which is part of the 12-byte signature.
    // After it come the chunk number, counted from 1, and the number of chunks.
    ASSERT_EQ(p.substr(0, 12), std::string("ICC_PROFILE\0", 12));
    EXPECT_EQ(static_cast<int>(p[12]), static_cast<int>(i + 1));
    EXPECT_EQ(static_cast<int>(p[13]), 2);
    joined += p.substr(14);
  }
  EXPECT_EQ(app2[0]->payload.size() - 14, 65519u);
  EXPECT_EQ(app2[1]->payload.size() - 14, 4481u);
  EXPECT_EQ(joined, profile);

  auto plain = process::encode_jpeg(64, 48, pixels, 85, std::nullopt);
  ASSERT_TRUE(plain);
  for (const auto& m : markers_before_scan(std::string(plain->begin(), plain->end()))) EXPECT_NE(m.code, 0xE2);
}

// The quantisation tables identify the quality actually used.
std::string quant_tables(const std::vector<std::uint8_t>& jpeg) {
  std::string tables;
  for (const auto& m : markers_before_scan(std::string(jpeg.begin(), jpeg.end()))) {
    if (m.code == 0xDB) tables += m.payload;
  }
  return tables;
}

TEST(EncodeJpeg, QualityIsClampedAndRounded) {
  auto pixels = testing_support::gradient_pixels(16, 16);
  // A failed encode gives an empty string. The unequal pair at the end would then fail, as both of
  // its sides would be empty.
  auto quant = [&](float q) {
    auto j = process::encode_jpeg(16, 16, pixels, q, std::nullopt);
    return j ? quant_tables(*j) : std::string();
  };
  EXPECT_EQ(quant(0), quant(1));
  EXPECT_EQ(quant(-5), quant(1));
  EXPECT_EQ(quant(150), quant(100));
  EXPECT_EQ(quant(84.5f), quant(85));
  EXPECT_EQ(quant(84.4f), quant(84));
  EXPECT_NE(quant(84), quant(85));
}

TEST(ResizeEncodeWrite, WritesTheResizedPhotoAndLeavesTheImage) {
  TempDir dir;
  process::DecodedImage image{400, 600, testing_support::gradient_pixels(400, 600), std::string("profile")};
  const auto before = image.pixels;
  // With edge 480 the width becomes 400 * 480 / 600 = 320; edge 0 keeps the full size.
  for (auto [edge, w, h] : {std::tuple{480u, 320u, 480u}, std::tuple{0u, 400u, 600u}}) {
    const fs::path out = dir / ("out" + std::to_string(edge) + ".jpg");
    auto written = process::resize_encode_write(image, edge, 70, out);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->width, w);
    EXPECT_EQ(written->height, h);
    EXPECT_EQ(written->bytes, fs::file_size(out));
    auto back = process::decode_image(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->icc_profile, std::optional<std::string>("profile"));
  }
  EXPECT_EQ(image.pixels, before);
  // The parent folder does not exist, so the write must fail with the system's error and not
  // create it.
  auto fails = process::resize_encode_write(image, 100, 70, dir / "missing" / "x.jpg");
  ASSERT_FALSE(fails);
  EXPECT_EQ(fails.error(), "No such file or directory (os error 2)");
}

// Output sizes come from the upright photo's own size, whatever the side
// lengths and the orientation (quarter turns swap them before the size rule).
TEST(ResizeEncodeWrite, OutputSizesFollowTheUprightPhoto) {
  TempDir dir;
  struct Case {
    std::uint32_t w, h;
    int orientation;
    std::uint32_t edge, out_w, out_h;
  };
  // Each pair describes one upright photo, stored plainly and then turned. 276 x 240 with
  // orientation 6 stands upright as 240 x 276, so at 240 its width is 240 * 240 / 276 = 208.7,
  // rounded to 209.
  for (const Case c : {Case{240, 276, 1, 240, 209, 240}, Case{276, 240, 6, 240, 209, 240},
                       Case{240, 555, 1, 480, 208, 480}, Case{555, 240, 8, 480, 208, 480}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " orientation " << c.orientation);
    const fs::path src = dir / "src.ppm", jpg = dir / "in.jpg", out = dir / "out.jpg";
    testing_support::write_ppm(src, c.w, c.h, testing_support::gradient_pixels(c.w, c.h));
    testing_support::convert({src.string(), jpg.string()});
    // The "#" makes ExifTool store the number as given instead of reading it as a description.
    testing_support::exiftool({"-Orientation#=" + std::to_string(c.orientation), jpg.string()});

    auto image = process::decode_image(jpg);
    ASSERT_TRUE(image) << image.error();
    auto written = process::resize_encode_write(*image, c.edge, 80, out);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(std::pair(written->width, written->height), std::pair(c.out_w, c.out_h));

    // The thumbnail starts from the file and not from the decoded image, yet it must arrive at the
    // same size.
    auto thumb = process::make_thumbnail(jpg, c.edge);
    ASSERT_TRUE(thumb) << thumb.error();
    auto back = process::decode_image_bytes(*thumb, "jpg");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::pair(back->width, back->height), std::pair(c.out_w, c.out_h));
  }
}

TEST(MakeThumbnail, TurnsAndShrinksThePhoto) {
  TempDir dir;
  testing_support::write_ppm(dir / "src.ppm", 600, 400, testing_support::gradient_pixels(600, 400));
  testing_support::convert({(dir / "src.ppm").string(), (dir / "p.jpg").string()});
  testing_support::exiftool({"-Orientation#=6", (dir / "p.jpg").string()});
  auto thumb = process::make_thumbnail(dir / "p.jpg", 240);
  ASSERT_TRUE(thumb) << thumb.error();
  auto back = process::decode_image_bytes(*thumb, "jpg");
  ASSERT_TRUE(back);
  // Orientation 6 turns 600 x 400 into 400 x 600, and the 240 limit then gives 400 * 240 / 600 =
  // 160.
  EXPECT_EQ(back->width, 160u);
  EXPECT_EQ(back->height, 240u);
  // No x.heic is ever created, yet the expected error is the one for HEIF and not one for a
  // missing file.
  EXPECT_EQ(process::make_thumbnail(dir / "x.heic", 240).error(), process::heif_unavailable_error());
}

}  // namespace
