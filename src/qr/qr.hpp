// QR code pictures of a text (in practice a shoot's share link): the symbol at
// the highest error correction, drawn on a white canvas of at most 1024 pixels
// a side, with a white rounded plate in the middle carrying the program icon,
// as PNG bytes or as a data URL for the web UI. Pure functions of the text;
// safe on any thread; nothing throws.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qr {

template <typename T>
using Result = std::expected<T, std::string>;

// The program icon's 256 x 256 RGBA PNG, built into the program.
std::span<const std::uint8_t> logo_png();

// The PNG (8-bit RGBA) of the text's QR code with the logo; "QR を作れませんでした: data too long" when the
// text does not fit a version-40 symbol at level H; the image library's text when the logo or PNG fails.
Result<std::vector<std::uint8_t>> render_png(std::string_view text);

// "data:image/png;base64," and the Base64 of render_png's bytes; its error text unchanged.
Result<std::string> png_data_url(std::string_view text);

}  // namespace qr
