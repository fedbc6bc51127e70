// Running the real programs that the tests check our files against (exiftool,
// exiv2, ImageMagick, libvips, python3's csv module).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace testing_support {

// A path as one shell word.
inline std::string shell_word(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.native()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The command's exit status and standard output.
inline std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return {::pclose(pipe), out};
}

// A small real JPEG with Exif, an ICC profile and an XMP packet that says "old".
inline bool make_photo_jpeg(const std::filesystem::path& jpeg) {
  const auto plain = jpeg.parent_path() / "plain-source.jpg";
  return run("convert -size 64x48 gradient:red-blue " + shell_word(plain)).first == 0 &&
         run("vips copy " + shell_word(plain) + " " + shell_word(jpeg.native() + "[profile=srgb]")).first == 0 &&
         run("exiftool -q -overwrite_original -Make=TestCam -Model=M1 -XMP-xmp:Rating=1 -XMP-dc:Description=old " +
             shell_word(jpeg))
                 .first == 0 &&
         std::filesystem::remove(plain);
}

}  // namespace testing_support
