#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "process/images_for_test.hpp"
#include "qr/qr.hpp"
#include "qr/qr_internal.hpp"
#include "support/child.hpp"
#include "support/testing.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Runs a program (no shell) and gives its standard output, or none when it fails.
std::optional<std::string> output_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

using Pixel = std::array<std::uint8_t, 4>;
constexpr Pixel kWhite = {255, 255, 255, 255};
constexpr Pixel kDark = {32, 30, 29, 255};

Pixel at(const qr::detail::Rgba& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The colour the symbol gives canvas pixel (x, y) before plate and logo.
Pixel module_colour(const qr::detail::Symbol& symbol, int module, int x, int y) {
  const int mx = x / module - 4, my = y / module - 4;
  if (mx < 0 || my < 0 || mx >= symbol.size || my >= symbol.size) return kWhite;
  return symbol.dark[static_cast<std::size_t>(my) * symbol.size + mx] ? kDark : kWhite;
}

const std::string kJapanese = "写真の受け渡しはこちらからどうぞ";  // 48 UTF-8 bytes: version 6

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  s.resize(bytes);
  return s;
}

TEST(QrPicture, SizesPlateLogoAndReadBack) {
  struct Case {
    std::string text;
    int version, side, module, plate, plate_at, radius, logo, logo_at;
    int corner_first;  // first plate pixel of the top row that the top-left quarter circle makes white
  } cases[] = {
      {"12345678901234567", 1, 1015, 35, 175, 420, 35, 161, 427, 29},
      {"HTTPS://A", 1, 1015, 35, 175, 420, 35, 161, 427, 29},
      {"https://a", 2, 1023, 31, 217, 403, 43, 199, 412, 36},
      {kJapanese, 6, 0, 0, 0, 0, 0, 0, 0, 0},
      {"https://moravend.example/s/" + repeat("abcdefghij", 12), 5, 990, 22, 198, 396, 39, 182, 404, 33},
      {"https://moravend.example/share/" + repeat("k3x9q", 70), 10, 975, 15, 195, 390, 39, 179, 398, 33},
      {repeat("https://moravend.example/s/Ab3-", 1200), 39, 0, 0, 0, 0, 0, 0, 0, 0},
      {repeat("https://moravend.example/s/ab3-", 1270), 40, 925, 5, 195, 365, 39, 179, 373, 33},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto symbol = qr::detail::encode(c.text);
    ASSERT_TRUE(symbol) << symbol.error();
    EXPECT_EQ(symbol->version, c.version);
    auto png = qr::render_png(c.text);
    ASSERT_TRUE(png) << png.error();
    const auto file = dir / "qr.png";
    write_file(file, text_of(*png));

    // zbar reads byte data as raw bytes only when told to (it guesses a
    // character set otherwise, taking UTF-8 text for Shift JIS). For versions
    // 7 to 13 its adaptive threshold takes features of the icon for the
    // central alignment pattern and shifts its grid, so it is handed the
    // picture through a plain 50% threshold there, as a scanner's front end might.
    auto scanned = file;
    if (c.version >= 7 && c.version <= 13) {
      scanned = dir / "thresholded.png";
      testing_support::convert({file.string(), "-threshold", "50%", scanned.string()});
    }
    auto read_back = output_of({"zbarimg", "--raw", "-q", "-Sbinary", scanned.string()});
    if (!read_back) {
      ADD_FAILURE() << "zbarimg found no code";
      continue;
    }
    EXPECT_EQ(*read_back, c.text);

    auto image = qr::detail::decode_png_rgba(*png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(std::all_of(image->pixels.begin() + 3, image->pixels.end(), [&, i = 0](std::uint8_t v) mutable {
      return i++ % 4 != 0 || v == 255;
    })) << "a pixel is not opaque";
    if (c.side == 0) continue;  // read back only

    auto identified = output_of({"identify", "-format", "%w %h %[channels]", file.string()});
    ASSERT_TRUE(identified);
    EXPECT_EQ(*identified, std::to_string(c.side) + " " + std::to_string(c.side) + " srgba");

    const auto l = qr::detail::layout_for(symbol->size);
    EXPECT_EQ(l.module, c.module);
    EXPECT_EQ(l.plate, c.plate);
    EXPECT_EQ(l.plate_at, c.plate_at);
    EXPECT_EQ(l.radius, c.radius);
    EXPECT_EQ(l.logo, c.logo);
    EXPECT_EQ(l.logo_at, c.logo_at);
    // The plate covers whole central modules: it starts on a module boundary.
    EXPECT_EQ(c.plate_at % c.module, 0);

    const int o = c.plate_at, p = c.plate, mid = o + p / 2;
    auto colour = [&](int x, int y) { return module_colour(*symbol, c.module, x, y); };
    // Straight edges: white from the plate's first pixel, modules just outside.
    for (auto [x, y, inside] : {std::tuple{o, mid, true},
                                {o - 1, mid, false},
                                {o + p - 1, mid, true},
                                {o + p, mid, false},
                                {mid, o, true},
                                {mid, o - 1, false},
                                {mid, o + p, false}}) {
      EXPECT_EQ(at(*image, x, y), inside ? kWhite : colour(x, y)) << x << "," << y;
    }
    // Rounded corners, in each of the four corners of the plate's outer rows.
    const int k = c.corner_first;
    for (auto [x, y, inside] : {std::tuple{o + k, o, true},
                                {o + k - 1, o, false},
                                {o + p - 1 - k, o, true},
                                {o + p - k, o, false},
                                {o + k, o + p - 1, true},
                                {o + k - 1, o + p - 1, false},
                                {o + p - 1 - k, o + p - 1, true},
                                {o + p - k, o + p - 1, false}}) {
      EXPECT_EQ(at(*image, x, y), inside ? kWhite : colour(x, y)) << x << "," << y;
    }
    // The logo (a rounded square, symmetric about its centre) lies inside its
    // box, centred there: the box of every pixel on the plate that is neither
    // white nor a module's dark (the modules left in the plate's corners).
    int left = c.side, top = c.side, right = -1, bottom = -1;
    for (int y = o; y < o + p; ++y) {
      for (int x = o; x < o + p; ++x) {
        if (at(*image, x, y) == kWhite || at(*image, x, y) == kDark) continue;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    EXPECT_GE(left, c.logo_at);
    EXPECT_GE(top, c.logo_at);
    EXPECT_LT(right, c.logo_at + c.logo);
    EXPECT_LT(bottom, c.logo_at + c.logo);
    EXPECT_NEAR((left + right) / 2.0, c.logo_at + (c.logo - 1) / 2.0, 1.0);
    EXPECT_NEAR((top + bottom) / 2.0, c.logo_at + (c.logo - 1) / 2.0, 1.0);
  }
}

// The split against every way of giving each byte a mode, on short texts.
int brute_force_bits(std::string_view text, int version) {
  const int n = static_cast<int>(text.size());
  auto allowed = [](char ch, int mode) {
    const bool digit = ch >= '0' && ch <= '9';
    const bool alnum =
        digit || (ch >= 'A' && ch <= 'Z') || std::string_view(" $%*+-./:").find(ch) != std::string_view::npos;
    return mode == 2 || (mode == 1 && alnum) || (mode == 0 && digit);
  };
  const int count_bits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
  const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  int best = 1 << 30;
  std::vector<int> modes(n, 0);
  for (;;) {
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = ok && allowed(text[i], modes[i]);
    if (ok) {
      int bits = 0;
      for (int i = 0; i < n;) {
        int j = i;
        while (j < n && modes[j] == modes[i]) ++j;
        const int len = j - i;
        const int data = modes[i] == 0   ? len / 3 * 10 + (len % 3 == 1   ? 4
                                                           : len % 3 == 2 ? 7
                                                                          : 0)
                         : modes[i] == 1 ? len / 2 * 11 + len % 2 * 6
                                         : len * 8;
        bits += 4 + count_bits[modes[i]][band] + data;
        i = j;
      }
      best = std::min(best, bits);
    }
    int i = 0;
    while (i < n && modes[i] == 2) modes[i++] = 0;
    if (i == n) break;
    ++modes[i];
  }
  return best;
}

TEST(QrSegments, ShortestStream) {
  const std::string texts[] = {
      "",
      "0",
      "a",
      "A1",
      "12345",
      "abc1234567def",
      "HTTPS://A",
      "https://a",
      "AB12cd",
      "1A1A1A1A1A",
      "0123456AB",
      "a0000000b",
      "12AB34cd56",
      "Z9 9Z$%",
      "\xe5\x86\x99"
      "123",
      "abcdefg1",
  };
  for (int version : {1, 10, 27}) {
    for (const auto& text : texts) {
      const auto runs = qr::detail::split_into_runs(text, version);
      // The runs cover the text in order, each in a mode its bytes allow.
      std::size_t next = 0;
      for (const auto& run : runs) {
        EXPECT_EQ(run.begin, next) << text;
        EXPECT_LT(run.begin, run.end) << text;
        next = run.end;
      }
      EXPECT_EQ(next, text.size()) << text;
      EXPECT_EQ(qr::detail::stream_bits(runs, version), static_cast<std::size_t>(brute_force_bits(text, version)))
          << '"' << text << "\" at version " << version;
    }
  }
}

TEST(QrSegments, MixedTextUsesSeveralModes) {
  // A long run of digits inside a link is cheaper as its own numeric run.
  const std::string text = "https://x.example/p/12345678901234567890";
  const auto runs = qr::detail::split_into_runs(text, 1);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].mode, qr::detail::Mode::kByte);
  EXPECT_EQ(runs[1].mode, qr::detail::Mode::kNumeric);
  EXPECT_EQ(text.substr(runs[1].begin), "12345678901234567890");
}

TEST(QrSegments, CapacityOfTheLargestSymbol) {
  struct Case {
    std::string text;
    int version;  // 0: too long
  } cases[] = {
      {std::string(1273, 'a'), 40},  // the most bytes a version-40 symbol holds at level H
      {std::string(1274, 'a'), 0},  {std::string(3057, '7'), 40}, {std::string(3058, '7'), 0},
      {std::string(1852, 'Z'), 40}, {std::string(1853, 'Z'), 0},
  };
  for (const auto& c : cases) {
    auto symbol = qr::detail::encode(c.text);
    if (c.version == 0) {
      ASSERT_FALSE(symbol) << c.text.size();
      EXPECT_EQ(symbol.error(), "QR を作れませんでした: data too long");
      EXPECT_EQ(qr::render_png(c.text).error(), "QR を作れませんでした: data too long");
      EXPECT_EQ(qr::png_data_url(c.text).error(), "QR を作れませんでした: data too long");
    } else {
      ASSERT_TRUE(symbol) << c.text.size();
      EXPECT_EQ(symbol->version, c.version);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCanLimitAddressSpace = false;  // the sanitizers reserve terabytes of shadow memory
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

// A text longer than any symbol holds is refused before the encoder works on
// it: even megabytes of it cost no memory in proportion to their length, so
// the refusal arrives within a small address-space budget.
TEST(QrSegments, TooLongTextIsRefusedBeforeTheEncoderWorksOnIt) {
  for (const std::size_t bytes : {std::size_t{3058}, std::size_t{4000}, std::size_t{20} << 20}) {
    for (const char c : {'7', 'a'}) {
      const std::string text(bytes, c);
      const std::string answer = testing_support::in_child([&] {
        if (kCanLimitAddressSpace) {
          std::ifstream statm("/proc/self/statm");
          std::uint64_t pages = 0;
          statm >> pages;
          const rlim_t limit = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
          const rlimit r{limit, limit};
          setrlimit(RLIMIT_AS, &r);
        }
        auto png = qr::render_png(text);
        return png ? std::string("encoded") : png.error();
      });
      EXPECT_EQ(answer, "QR を作れませんでした: data too long") << bytes << " x " << c;
    }
  }
}

TEST(QrPicture, DataUrlCarriesThePngBytes) {
  const std::string link = "https://moravend.example/s/AbC123";
  auto png = qr::render_png(link);
  auto url = qr::png_data_url(link);
  ASSERT_TRUE(png);
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  EXPECT_EQ(url->find_first_of("\r\n"), std::string::npos);
  TempDir dir;
  write_file(dir / "b64", url->substr(prefix.size()));
  auto decoded = output_of({"base64", "-d", (dir / "b64").string()});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, text_of(*png));
  // A fresh render each time gives the same bytes.
  EXPECT_EQ(qr::render_png(link), png);
}

TEST(QrPicture, SourceOverTruncates) {
  struct Case {
    Pixel canvas, logo, expected;
  } cases[] = {
      {{10, 20, 30, 255}, {200, 100, 50, 0}, {10, 20, 30, 255}},      // transparent: unchanged
      {{10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque: replaced
      {{0, 200, 0, 255}, {100, 0, 0, 77}, {30, 139, 0, 255}},         // 30.2 and 139.6 truncated
      {{0, 0, 255, 128}, {255, 0, 0, 128}, {170, 0, 84, 191}},        // both translucent
  };
  for (const auto& c : cases) {
    qr::detail::Rgba canvas{2, 1, {0, 0, 0, 0, c.canvas[0], c.canvas[1], c.canvas[2], c.canvas[3]}};
    const qr::detail::Rgba logo{1, 1, {c.logo[0], c.logo[1], c.logo[2], c.logo[3]}};
    qr::detail::composite_over(canvas, logo, 1, 0);
    EXPECT_EQ(at(canvas, 1, 0), c.expected);
    EXPECT_EQ(at(canvas, 0, 0), (Pixel{0, 0, 0, 0})) << "only the pixel under the logo changes";
  }
}

TEST(QrLogo, IsTheProgramIconAndScalesWithItsAlpha) {
  auto logo = qr::detail::decode_png_rgba(qr::logo_png());
  ASSERT_TRUE(logo) << logo.error();
  EXPECT_EQ(logo->width, 256u);
  EXPECT_EQ(logo->height, 256u);
  EXPECT_EQ(text_of({qr::logo_png().begin(), qr::logo_png().end()}),
            testing_support::read_file(std::filesystem::path(MORAVEND_SOURCE_DIR) / "icons/icon.png"));
  // Corners are transparent, the centre opaque, before and after scaling.
  auto scaled = qr::detail::resize_logo(*logo, 179);
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->width, 179u);
  EXPECT_EQ(scaled->height, 179u);
  for (const auto* image : {&*logo, &*scaled}) {
    const int s = static_cast<int>(image->width);
    EXPECT_EQ(at(*image, 0, 0)[3], 0);
    EXPECT_EQ(at(*image, s - 1, s - 1)[3], 0);
    EXPECT_EQ(at(*image, s / 2, s / 2)[3], 255);
  }
  EXPECT_FALSE(qr::detail::decode_png_rgba(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0}));
}

// The picture of each link, decoded, hashed (64-bit FNV-1a over the RGBA
// bytes): the values the renderer gave before its PNG writer changed. The
// pixels are fixed; how they are packed is free.
TEST(QrPicture, PixelsOfATableOfLinksStayTheSame) {
  const struct {
    std::string text;
    std::uint32_t side;
    std::uint64_t hash;
  } cases[] = {
      {"12345678901234567", 1015, 0x7d52dc10941d5eb9},
      {"https://a", 1023, 0xe7890125a8d4cfc7},
      {"https://moravend.example/s/AbC123xY", 990, 0x7ca8d9512ad02627},
      {kJapanese, 980, 0x18cd9b8eee2298b6},
      {"https://moravend.example/share/project/prj_00000042/AbC123xYz", 1007, 0x9af7ce30e1215119},
      {"https://moravend.example/s/" + repeat("abcdefghij", 12), 990, 0x0145f104658426f7},
      {"https://moravend.example/share/" + repeat("k3x9q", 70), 975, 0xfe235771111eccf5},
      {repeat("https://moravend.example/s/Ab3-", 600), 931, 0x30c3277c3cde366d},
      {repeat("https://moravend.example/s/ab3-", 1270), 925, 0x560b1d024e4ebf4b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto png = qr::render_png(c.text);
    ASSERT_TRUE(png) << png.error();
    auto image = qr::detail::decode_png_rgba(*png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.side);
    EXPECT_EQ(image->height, c.side);
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const std::uint8_t b : image->pixels) hash = (hash ^ b) * 0x100000001b3;
    EXPECT_EQ(hash, c.hash);
  }
}

// The PNG writer on pictures that meet each of its ways of packing a row
// (equal to the row above, flat runs, texture) at the start, the end and
// between the others, in sizes that leave every kind of remainder: what the
// decoder reads back is the picture, 8-bit RGBA.
TEST(QrPng, WritesEveryPictureLosslessly) {
  using Paint = std::function<Pixel(std::uint32_t x, std::uint32_t y)>;
  std::mt19937 random(11);
  const auto noise = [&](std::uint32_t, std::uint32_t) -> Pixel {
    return {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
            static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
  };
  const auto modules = [](std::uint32_t x, std::uint32_t y) { return ((x / 31) ^ (y / 5)) % 3 == 0 ? kDark : kWhite; };
  const struct {
    const char* name;
    std::uint32_t width, height;
    Paint paint;
  } cases[] = {
      {"one pixel", 1, 1, [](auto, auto) { return Pixel{1, 2, 3, 4}; }},
      {"one colour", 65, 9, [](auto, auto) { return kDark; }},
      {"noise", 33, 17, noise},
      {"noise, one column", 1, 40, noise},
      {"modules", 130, 37, modules},
      {"small modules", 200, 12, [](std::uint32_t x, std::uint32_t y) { return ((x / 3) ^ y) % 2 ? kDark : kWhite; }},
      {"modules with texture inside",
       333, 61,
       [&](std::uint32_t x, std::uint32_t y) {
         if (x > 100 && x < 200 && y > 20 && y < 50) return Pixel{static_cast<std::uint8_t>(x * 3 + y), 90, 200, 255};
         return modules(x, y);
       }},
      {"texture first and last",
       64, 12,
       [&](std::uint32_t x, std::uint32_t y) { return y == 0 || y == 11 ? noise(x, y) : modules(x, y); }},
      {"every byte value",
       256, 8,
       [](std::uint32_t x, std::uint32_t y) {
         const auto v = static_cast<std::uint8_t>(x + 37 * y);
         return Pixel{v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v * 7), static_cast<std::uint8_t>(y)};
       }},
      {"stripes", 1023, 31, [](std::uint32_t x, std::uint32_t) { return x % 2 ? kDark : kWhite; }},
      // Texture, a flat row, texture again, made so that the second texture
      // starts with the byte the first one ended with: the second part must
      // not continue a run from before the flat row.
      {"texture around a flat row",
       8, 4,
       [](std::uint32_t x, std::uint32_t y) {
         const auto v = static_cast<std::uint8_t>(x);
         if (y == 1) return Pixel{static_cast<std::uint8_t>(10 * v), static_cast<std::uint8_t>(10 * v),
                                  static_cast<std::uint8_t>(10 * v), static_cast<std::uint8_t>(4 * v)};
         if (y == 3) return Pixel{static_cast<std::uint8_t>(4 + 7 * v), static_cast<std::uint8_t>(4 + 3 * v),
                                  static_cast<std::uint8_t>(4 + v), 4};
         return Pixel{0, 0, 0, 0};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qr::detail::Rgba picture{c.width, c.height, {}};
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const Pixel p = c.paint(x, y);
        picture.pixels.insert(picture.pixels.end(), p.begin(), p.end());
      }
    }
    auto png = qr::detail::encode_png_rgba(picture);
    ASSERT_TRUE(png) << png.error();
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ((*png)[24], 8) << "bit depth";
    EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
    auto back = qr::detail::decode_png_rgba(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    EXPECT_TRUE(back->pixels == picture.pixels);
  }
  EXPECT_FALSE(qr::detail::encode_png_rgba({0, 0, {}}));
  EXPECT_FALSE(qr::detail::encode_png_rgba({2, 2, std::vector<std::uint8_t>(15)}));
}

}  // namespace
