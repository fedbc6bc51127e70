/*
 * Puts a rating and comment on a copied photo as XMP. write_copy_xmp builds the packet and then
 * chooses by extension: a .jpg or .jpeg gets it embedded in its own stream, while other files get
 * a sidecar and are not touched themselves. embed_xmp works in memory alone, so the JPEG is
 * replaced only after the whole new stream has been built.
 */
#include "import/import_internal.hpp"

#include <fmt/format.h>

#include "import/import_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace import {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
// The namespace and its terminating zero byte open every XMP segment in JPEG.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExifSignature{"Exif\0\0", 6};
// Length field (2) + signature (29) before the packet.
constexpr std::size_t kSegmentOverhead = 31;

std::string escape_xml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_jpeg_copy(const fs::path& copy) {
  const std::string ext = copy.extension().native();
  if (!text::is_valid_utf8(ext)) return false;
  const std::string lower = text::ascii_lower(ext);
  return lower == ".jpg" || lower == ".jpeg";
}

// The length field counts itself and the signature but not the two marker bytes: a 4-byte packet
// gives 35, written high byte first as 00 23, in a segment of 37 bytes. The caller must have
// checked that the length fits 16 bits.
std::string app1_segment(std::string_view packet) {
  const std::size_t length = packet.size() + kSegmentOverhead;
  std::string segment;
  segment.reserve(length + 2);
  segment += '\xFF';
  segment += '\xE1';
  segment += static_cast<char>((length >> 8) & 0xFF);
  segment += static_cast<char>(length & 0xFF);
  segment += kXmpSignature;
  segment += packet;
  return segment;
}

}  // namespace

std::string xmp_packet(std::optional<std::uint8_t> rating, const std::optional<std::string>& comment) {
  const unsigned stars = rating ? std::min<unsigned>(*rating, 5) : 0;
  std::string packet;
  packet += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  packet += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"moravend\">\n";
  packet += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  packet += "  <rdf:Description rdf:about=\"\"\n";
  packet += fmt::format("    xmlns:xmp=\"{}\"\n", kXmpNamespace);
  packet += "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n";
  packet += fmt::format("    xmp:Rating=\"{}\"\n", stars);
  packet += "    xmp:Label=\"のこす\"\n";
  packet += "    xmp:CreatorTool=\"moravend\"";
  const std::string_view description = comment ? text::trim(*comment) : std::string_view{};
  // Without a description the element closes itself; otherwise it needs a body and an end tag.
  if (description.empty()) {
    packet += "/>\n";
  } else {
    packet += ">\n";
    packet += fmt::format(
        "    <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li></rdf:Alt></dc:description>\n",
        escape_xml(description));
    packet += "  </rdf:Description>\n";
  }
  packet += " </rdf:RDF>\n";
  packet += "</x:xmpmeta>\n";
  packet += "<?xpacket end=\"w\"?>\n";
  return packet;
}

std::expected<std::string, std::string> embed_xmp(std::string_view jpeg, std::string_view packet) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::unexpected("JPEG ではありません");
  // The length field has 16 bits, so the largest packet is 65535 - 31 = 65504 bytes.
  if (packet.size() + kSegmentOverhead > 0xFFFF) return std::unexpected("XMP が大きすぎます");
  const std::string segment = app1_segment(packet);

  std::string out;
  out.reserve(jpeg.size() + segment.size());
  out.append(jpeg.substr(0, 2));
  std::size_t i = 2;
  bool inserted = false;
  const auto insert_once = [&] {
    if (!inserted) out += segment;
    inserted = true;
  };
  // Four bytes are needed to read a marker and its length. Wherever the scan stops, i marks the
  // first byte not yet handled, and the append after the loop copies everything from there
  // unchanged.
  while (i + 4 <= jpeg.size() && byte(i) == 0xFF) {
    const unsigned m = byte(i + 1);
    if (m == 0xFF) {  // fill byte
      i += 1;
      continue;
    }
    // EOI or start of scan: the compressed data after the latter is not a list of segments.
    if (m == 0xD9 || m == 0xDA) break;
    if ((m >= 0xD0 && m <= 0xD8) || m == 0x01) {  // markers without a length
      out.append(jpeg.substr(i, 2));
      i += 2;
      continue;
    }
    const std::size_t length = (static_cast<std::size_t>(byte(i + 2)) << 8) | byte(i + 3);
    // A length below 2 cannot cover its own field, and length - 2 below would wrap around.
    if (length < 2) break;
    // With length bytes 00 10 the payload is 14 bytes and the segment ends 18 bytes after its
    // marker starts.
    const std::size_t end = i + 2 + length;
    if (end > jpeg.size()) break;
    const std::string_view payload = jpeg.substr(i + 4, length - 2);
    if (m == 0xE1 && payload.starts_with(kXmpSignature)) {  // the XMP we replace
      i = end;
      continue;
    }
    // An APP0 segment counts as leading whatever it holds, an APP1 only with the Exif signature.
    // The first other segment gets the new XMP placed before it; an APP0 or Exif that comes later
    // is just copied.
    const bool leading = m == 0xE0 || (m == 0xE1 && payload.starts_with(kExifSignature));
    if (!leading) insert_once();
    out.append(jpeg.substr(i, end - i));
    i = end;
  }
  // Covers streams where only leading segments came before the stop.
  insert_once();
  out.append(jpeg.substr(i));
  return out;
}

// Copies that differ only in extension, such as IMG_1.CR3 and IMG_1.DNG, share one sidecar.
fs::path sidecar_path(const fs::path& copy) {
  fs::path sidecar = copy;
  sidecar.replace_extension("xmp");
  return sidecar;
}

Result<void> write_copy_xmp(const fs::path& copy, std::optional<std::uint8_t> rating,
                            const std::optional<std::string>& comment) {
  const std::string packet = xmp_packet(rating, comment);
  if (!is_jpeg_copy(copy)) {
    const fs::path sidecar = sidecar_path(copy);
    if (auto ec = platform::write_file(sidecar, packet)) {
      return std::unexpected(
          fmt::format("XMP書き込み失敗 {}: {}", platform::path_to_text(sidecar), platform::error_text(ec)));
    }
    return {};
  }
  const auto failed = [&](std::string_view reason) {
    return std::unexpected(fmt::format("XMP埋め込み失敗 {}: {}", platform::path_to_text(copy), reason));
  };
  auto bytes = platform::read_file(copy);
  if (!bytes) return failed(platform::error_text(bytes.error()));
  auto rewritten = embed_xmp(*bytes, packet);
  if (!rewritten) return failed(rewritten.error());
  if (auto ec = platform::replace_file(copy, *rewritten, {.keep_target_mode = true}))
    return failed(platform::error_text(ec));
  return {};
}

}  // namespace import
