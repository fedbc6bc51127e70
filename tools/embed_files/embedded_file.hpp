// One file whose bytes were built into the program by moravend_embed_files
// (cmake/embed_files.cmake): its name and its content, exactly as stored.
#pragma once

#include <string_view>

namespace embed {

struct File {
  std::string_view name;
  std::string_view bytes;
};

}  // namespace embed
