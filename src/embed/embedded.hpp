// Files carried inside a program: a read-only table from key to stored bytes,
// made at build time by the host tool tools/embed and linked in one blob. The
// table is all a program reads at run time; it never looks at the folder the
// files came from.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace embed {

enum class Storage {
  raw,     // the file's bytes unchanged
  brotli,  // one brotli stream of the file's bytes
};

// One file: its key ("/" + path relative to the embedded folder, "/" as
// separator) and where its stored bytes lie in the table's blob.
struct Entry {
  std::string_view key;
  std::size_t offset = 0;
  std::size_t stored_size = 0;
  std::size_t size = 0;  // bytes of the file itself
};

// The generated table. Entries are sorted by key (bytewise), so lookup is a
// binary search. script_hash is the content-policy hash of the table's main
// script ("'sha256-…'"), empty when the table was made without one.
struct Table {
  std::span<const Entry> entries;
  std::string_view blob;
  Storage storage = Storage::raw;
  std::string_view script_hash;
};

// The entry with exactly this key, if any.
const Entry* find(const Table& table, std::string_view key);

// The file's bytes: copied for raw storage, decompressed for brotli. A stream
// that does not decompress to exactly entry.size bytes is an error; nothing
// else in the table is affected.
std::expected<std::string, std::string> file_bytes(const Table& table, const Entry& entry);

}  // namespace embed

// The tables of the programs that open the page, moravend-desk and the test
// bridge (cmake/embed.cmake): web() (the page's files, brotli) and program()
// (the window's own files, raw). The tables a folder reads itself are in that
// folder's library and declared where it reads them.
namespace embed_tables {
const embed::Table& web();
const embed::Table& program();
}  // namespace embed_tables
