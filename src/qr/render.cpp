// The picture around the symbol: module size from the 1024-pixel budget, the
// dark modules, a white plate with rounded corners over the central modules,
// and the logo composited onto the plate.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "embed/embedded.hpp"
#include "platform/platform.hpp"
#include "qr/qr_internal.hpp"

// The program icon as "/qr-logo.png", raw: a table the build puts into this
// folder's library.
namespace embed_tables {
const embed::Table& qr_logo();
}  // namespace embed_tables

namespace qr {
namespace detail {
namespace {

constexpr int kQuietModules = 4;
constexpr int kBudget = 1024;
constexpr std::array<std::uint8_t, 4> kDark = {32, 30, 29, 255};
constexpr std::array<std::uint8_t, 4> kWhite = {255, 255, 255, 255};

}  // namespace

Layout layout_for(int modules) {
  Layout l;
  l.module = std::max(1, kBudget / (modules + 2 * kQuietModules));
  l.side = (modules + 2 * kQuietModules) * l.module;
  // Single precision on purpose: 25 x 0.22 comes out exactly 5.5 there and rounds up.
  const float width = static_cast<float>(modules) * 0.22f;
  l.plate_modules = static_cast<int>(std::round(width)) | 1;
  l.plate = l.plate_modules * l.module;
  l.plate_at = (l.side - l.plate) / 2;
  l.radius = l.plate / 5;
  l.logo = l.plate * 92 / 100;
  l.logo_at = l.plate_at + (l.plate - l.logo) / 2;
  return l;
}

Rgba draw_symbol(const Symbol& symbol, const Layout& l) {
  const auto side = static_cast<std::size_t>(l.side);
  const std::size_t stride = side * 4;
  Rgba canvas{static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side),
              std::vector<std::uint8_t>(stride * side, 255)};
  const auto e = static_cast<std::size_t>(l.module);
  // One pixel row per module row, copied to the module's other pixel rows.
  for (int y = 0; y < symbol.size; ++y) {
    std::uint8_t* first = canvas.pixels.data() + (y + kQuietModules) * e * stride;
    for (int x = 0; x < symbol.size; ++x) {
      if (!symbol.dark[static_cast<std::size_t>(y) * symbol.size + x]) continue;
      std::uint8_t* p = first + (x + kQuietModules) * e * 4;
      for (std::size_t k = 0; k < e; ++k) std::memcpy(p + k * 4, kDark.data(), 4);
    }
    for (std::size_t k = 1; k < e; ++k) std::memcpy(first + k * stride, first, stride);
  }
  // The plate: inside the square, outside the corner discs only within the radius.
  const float r = static_cast<float>(l.radius);
  const float far = static_cast<float>(l.plate - l.radius);
  auto reach = [&](int i) {
    const float c = static_cast<float>(i) + 0.5f;
    return std::max({r - c, c - far, 0.0f});
  };
  for (int j = 0; j < l.plate; ++j) {
    const float dy = reach(j);
    std::uint8_t* row = canvas.pixels.data() + static_cast<std::size_t>(l.plate_at + j) * stride;
    for (int i = 0; i < l.plate; ++i) {
      const float dx = reach(i);
      if (dx * dx + dy * dy <= r * r) std::memcpy(row + static_cast<std::size_t>(l.plate_at + i) * 4, kWhite.data(), 4);
    }
  }
  return canvas;
}

void composite_over(Rgba& canvas, const Rgba& logo, std::uint32_t x0, std::uint32_t y0) {
  for (std::uint32_t y = 0; y < logo.height && y0 + y < canvas.height; ++y) {
    for (std::uint32_t x = 0; x < logo.width && x0 + x < canvas.width; ++x) {
      const std::uint8_t* s = logo.pixels.data() + (std::size_t{y} * logo.width + x) * 4;
      std::uint8_t* d = canvas.pixels.data() + ((std::size_t{y0} + y) * canvas.width + x0 + x) * 4;
      if (s[3] == 0) continue;
      if (s[3] == 255) {
        std::memcpy(d, s, 4);
        continue;
      }
      const float fa = s[3] / 255.0f;
      const float ba = d[3] / 255.0f;
      // a_canvas + a_logo - a_canvas * a_logo, written so that an opaque canvas
      // stays exactly opaque instead of losing a unit to rounding.
      const float out_a = ba + fa * (1.0f - ba);
      for (int c = 0; c < 3; ++c) {
        const float fg = s[c] / 255.0f * fa;
        const float bg = d[c] / 255.0f * ba;
        const float v = (fg + bg * (1.0f - fa)) / out_a;
        d[c] = static_cast<std::uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f));
      }
      d[3] = static_cast<std::uint8_t>(std::clamp(out_a * 255.0f, 0.0f, 255.0f));
    }
  }
}

}  // namespace detail

std::span<const std::uint8_t> logo_png() {
  // Read once; a program built without the icon gets an empty picture, which
  // the PNG reader then refuses with its own text.
  static const std::string bytes = [] {
    const embed::Table& table = embed_tables::qr_logo();
    const embed::Entry* entry = embed::find(table, "/qr-logo.png");
    auto file = entry ? embed::file_bytes(table, *entry) : std::expected<std::string, std::string>{};
    return file ? *std::move(file) : std::string();
  }();
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

Result<std::vector<std::uint8_t>> render_png(std::string_view text) {
  auto symbol = detail::encode(text);
  if (!symbol) return std::unexpected(symbol.error());
  const detail::Layout layout = detail::layout_for(symbol->size);
  detail::Rgba canvas = detail::draw_symbol(*symbol, layout);
  // The built-in picture never changes: it is decoded once, by whichever
  // thread renders first, and only read after that.
  static const Result<detail::Rgba> logo = detail::decode_png_rgba(logo_png());
  if (!logo) return std::unexpected(logo.error());
  auto scaled = detail::resize_logo(*logo, static_cast<std::uint32_t>(layout.logo));
  if (!scaled) return std::unexpected(scaled.error());
  const auto at = static_cast<std::uint32_t>(layout.logo_at);
  detail::composite_over(canvas, *scaled, at, at);
  return detail::encode_png_rgba(canvas);
}

Result<std::string> png_data_url(std::string_view text) {
  auto png = render_png(text);
  if (!png) return std::unexpected(png.error());
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  return "data:image/png;base64," + platform::to_base64(bytes);
}

}  // namespace qr
