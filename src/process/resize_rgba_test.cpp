#include <gtest/gtest.h>

#include <cstring>

#include "process/process.hpp"
#include "process/resize_internal.hpp"

namespace {

// Straight alpha: every channel, alpha too, goes through the very weights and
// rounding of the RGB path, so colour under transparent pixels is filtered as
// stored. Checked against the RGB path on the colour and on the alpha (as a
// grey picture), for every shape of resize.
TEST(ResizeRgba, EachChannelAsTheRgbPathResizesIt) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  } cases[] = {{256, 256, 179, 179}, {256, 256, 199, 199}, {301, 7, 97, 3}, {9, 50, 2, 50},
               {1000, 17, 333, 17},  {40, 90, 40, 31},     {5, 3, 1, 1},    {37, 1, 5, 1}};
  for (const auto& c : cases) {
    const std::size_t count = std::size_t{c.w} * c.h;
    std::vector<std::uint8_t> rgba(count * 4), colour(count * 3), alpha(count * 3);
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < count; ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        seed = seed * 1103515245u + 12345u;
        // Runs of full transparency and opacity among the noise, as in an icon.
        const auto v = static_cast<std::uint8_t>(seed >> 24);
        rgba[i * 4 + ch] = ch == 3 && (i / 7) % 3 != 0 ? ((i / 7) % 3 == 1 ? 0 : 255) : v;
      }
      std::memcpy(&colour[i * 3], &rgba[i * 4], 3);
      std::memset(&alpha[i * 3], rgba[i * 4 + 3], 3);
    }
    const std::size_t out_count = std::size_t{c.out_w} * c.out_h;
    std::vector<std::uint8_t> got(out_count * 4), want_colour(out_count * 3), want_alpha(out_count * 3);
    process::detail::resample_rgba8(rgba.data(), c.w, c.h, c.out_w, c.out_h, got.data());
    process::detail::resample_rgb8(colour.data(), c.w, c.h, c.out_w, c.out_h, want_colour.data());
    process::detail::resample_rgb8(alpha.data(), c.w, c.h, c.out_w, c.out_h, want_alpha.data());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out_count; ++i) {
      wrong += std::memcmp(&got[i * 4], &want_colour[i * 3], 3) != 0 || got[i * 4 + 3] != want_alpha[i * 3];
    }
    EXPECT_EQ(wrong, 0u) << c.w << "x" << c.h << " to " << c.out_w << "x" << c.out_h;
    auto whole = process::resize_rgba8(c.w, c.h, rgba, c.out_w, c.out_h);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, c.out_w);
    EXPECT_EQ(whole->height, c.out_h);
    EXPECT_EQ(whole->pixels.size(), out_count * 4);
  }
}

TEST(ResizeRgba, RefusesBadSizes) {
  const std::vector<std::uint8_t> four(4 * 4 * 4, 128);
  struct Case {
    std::uint32_t w, h, out_w, out_h;
    std::size_t bytes;
    const char* error;
  } cases[] = {
      {4, 4, 2, 2, 4 * 4 * 3, "Pixel buffer size does not match the image dimensions"},
      {0, 4, 2, 2, 0, "Image dimensions are invalid"},
      {4, 4, 0, 2, 4 * 4 * 4, "Image dimensions are invalid"},
  };
  for (const auto& c : cases) {
    auto r = process::resize_rgba8(c.w, c.h, std::span(four).first(c.bytes), c.out_w, c.out_h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  auto same = process::resize_rgba8(4, 4, four, 4, 4);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, four);
}

}  // namespace
