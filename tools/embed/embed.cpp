// moravend-embed: turns files into an embedded table (src/embed/embedded.hpp)
// at build time. Writes NAME.bin (the stored bytes of every file, one after
// the other) and NAME.cpp (the entries, the blob pulled in with .incbin, and
// the accessor `const embed::Table& embed_tables::NAME()`).
//
//   moravend-embed --name NAME --out-dir DIR --storage brotli|raw
//                  [--tree FOLDER]... [--file KEY=PATH]... [--rgba KEY=PNG]...
//                  [--script-hash KEY]
//
// --tree adds every regular file under FOLDER with the key "/" + its relative
// path; --file adds one file under a key of its own; --rgba adds a PNG decoded
// to 8-bit RGBA (rows from the top), for window icons. --script-hash KEY puts
// "'sha256-" + base64(SHA-256 of that file with CR LF turned into LF) + "'"
// beside the table (empty when there is no such file). Brotli streams use quality 11. Outputs are only rewritten
// when their content changes, so an unchanged folder rebuilds nothing.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string key;
  fs::path path;
  bool rgba = false;
  std::string bytes;   // the file (or the decoded pixels)
  std::string stored;  // what goes into the blob
  std::string error;
};

[[noreturn]] void fail(const std::string& text) {
  std::cerr << "moravend-embed: " << text << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == bytes) return;
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) fail("cannot rename " + tmp.string() + ": " + ec.message());
}

std::string decode_png_rgba(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) fail(path.string() + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) fail(path.string() + ": " + image.message);
  return pixels;
}

std::string brotli(const std::string& bytes, const std::string& key) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  bool text = key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css") || key.ends_with(".txt");
  if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("brotli cannot compress " + key);
  }
  out.resize(size);
  return out;
}

std::string script_hash(std::string script) {
  std::string lf;
  lf.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
    lf.push_back(script[i]);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// A C++ string literal holding the bytes exactly (keys are file names, which
// may hold any byte but NUL and "/").
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

bool valid_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, storage = "raw", hash_key;
  fs::path out_dir;
  std::map<std::string, Input> inputs;
  auto add = [&](Input in) {
    if (in.key.empty() || in.key[0] != '/') fail("a key must start with \"/\": " + in.key);
    std::string key = in.key;
    if (!inputs.emplace(key, std::move(in)).second) fail("two files under the key " + key);
  };
  auto split = [](const std::string& pair_text) {
    auto eq = pair_text.find('=');
    if (eq == std::string::npos) fail("expected KEY=PATH: " + pair_text);
    return std::pair{pair_text.substr(0, eq), fs::path(pair_text.substr(eq + 1))};
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--name") {
      name = value;
    } else if (arg == "--out-dir") {
      out_dir = value;
    } else if (arg == "--storage") {
      storage = value;
    } else if (arg == "--script-hash") {
      hash_key = value;
    } else if (arg == "--tree") {
      fs::path root = value;
      if (!fs::is_directory(root)) fail("not a folder: " + value);
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        add(Input{.key = "/" + e.path().lexically_relative(root).generic_string(), .path = e.path()});
      }
    } else if (arg == "--file") {
      auto [key, path] = split(value);
      add(Input{.key = key, .path = path});
    } else if (arg == "--rgba") {
      auto [key, path] = split(value);
      add(Input{.key = key, .path = path, .rgba = true});
    } else {
      fail("unknown option " + arg);
    }
  }
  if (!valid_name(name)) fail("--name must be a C identifier");
  if (out_dir.empty()) fail("--out-dir is required");
  if (storage != "raw" && storage != "brotli") fail("--storage is raw or brotli");
  if (sodium_init() < 0) fail("libsodium cannot start");

  std::vector<Input*> work;
  for (auto& [key, in] : inputs) {
    in.bytes = in.rgba ? decode_png_rgba(in.path) : read_file(in.path);
    work.push_back(&in);
  }
  // Quality 11 is slow on large faces: compress the files side by side.
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < work.size();) {
      work[i]->stored = storage == "brotli" ? brotli(work[i]->bytes, work[i]->key) : work[i]->bytes;
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  std::string hash;
  if (!hash_key.empty()) {
    // A folder without its script (a placeholder page) has no hash to carry.
    auto it = inputs.find(hash_key);
    if (it != inputs.end()) hash = script_hash(it->second.bytes);
  }

  std::string blob;
  std::ostringstream entries;
  for (auto& [key, in] : inputs) {  // std::map: sorted bytewise, as lookup expects
    entries << "    {" << literal(key) << ", " << blob.size() << "u, " << in.stored.size() << "u, " << in.bytes.size()
            << "u},\n";
    blob += in.stored;
  }
  fs::create_directories(out_dir);
  fs::path bin = fs::absolute(out_dir / (name + ".bin"));
  write_if_changed(bin, blob);

  const std::string sym = "moravend_embedded_" + name;
  std::ostringstream cpp;
  cpp << "// Generated by moravend-embed; do not edit.\n"
      << "#include \"embed/embedded.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.globl " << sym << "\\n.hidden " << sym << "\\n"
      << sym << ":\\n.incbin " << literal(literal(bin.string())).substr(1, literal(literal(bin.string())).size() - 2)
      << "\\n.globl " << sym << "_end\\n.hidden " << sym << "_end\\n"
      << sym << "_end:\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const char " << sym << "[];\n"
      << "extern \"C\" const char " << sym << "_end[];\n\n"
      << "namespace {\n"
      << "constexpr embed::Entry kEntries[] = {\n"
      << (inputs.empty() ? "    {\"\", 0u, 0u, 0u},\n" : entries.str()) << "};\n"
      << "}  // namespace\n\n"
      << "namespace embed_tables {\n"
      << "const embed::Table& " << name << "() {\n"
      << "  static const embed::Table table{\n"
      << "      std::span<const embed::Entry>(kEntries, " << inputs.size() << "u),\n"
      << "      std::string_view(" << sym << ", static_cast<std::size_t>(" << sym << "_end - " << sym << ")),\n"
      << "      embed::Storage::" << storage << ",\n"
      << "      " << literal(hash) << "};\n"
      << "  return table;\n"
      << "}\n"
      << "}  // namespace embed_tables\n";
  write_if_changed(out_dir / (name + ".cpp"), cpp.str());
  return 0;
}
