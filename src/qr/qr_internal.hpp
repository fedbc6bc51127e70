// The steps of the QR picture, open to the tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qr/qr.hpp"

namespace qr::detail {

// Encoding modes a run of bytes can travel in.
enum class Mode { kNumeric, kAlphanumeric, kByte };

struct Run {
  Mode mode = Mode::kByte;
  std::size_t begin = 0;  // byte offsets into the text
  std::size_t end = 0;
};

// The split of the bytes into mode runs whose bit stream is the shortest for a
// version (the character count fields grow at versions 10 and 27).
std::vector<Run> split_into_runs(std::string_view text, int version);

// Length in bits of the stream of those runs: mode indicators, counts and data.
std::size_t stream_bits(std::span<const Run> runs, int version);

// An encoded symbol: `size` x `size` modules, row-major, 1 for dark.
struct Symbol {
  int version = 0;
  int size = 0;
  std::vector<std::uint8_t> dark;
};

// The text's symbol at level H in the smallest version that holds the shortest
// stream, mask chosen by the penalty rules.
Result<Symbol> encode(std::string_view text);

// Pixel geometry of the picture for a symbol of `modules` per side.
struct Layout {
  int module = 0;         // pixels per module
  int side = 0;           // canvas side
  int plate_modules = 0;  // odd count of modules the plate covers
  int plate = 0;          // plate side in pixels
  int plate_at = 0;       // plate's top-left offset on both axes
  int radius = 0;         // plate corner radius
  int logo = 0;           // logo side
  int logo_at = 0;        // logo's top-left offset on both axes
};
Layout layout_for(int modules);

// 8-bit RGBA pixels, rows top to bottom.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The canvas of a symbol: modules, quiet zone and plate, before the logo.
Rgba draw_symbol(const Symbol& symbol, const Layout& layout);

// Puts `logo` with its top-left pixel at (x, y), source-over, channels truncated.
void composite_over(Rgba& canvas, const Rgba& logo, std::uint32_t x, std::uint32_t y);

// The PNG decoder and encoder, with libpng's own error texts.
Result<Rgba> decode_png_rgba(std::span<const std::uint8_t> png);
Result<std::vector<std::uint8_t>> encode_png_rgba(const Rgba& image);

// The logo scaled to side x side with Lanczos3 on straight RGBA.
Result<Rgba> resize_logo(const Rgba& logo, std::uint32_t side);

}  // namespace qr::detail
