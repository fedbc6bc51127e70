/*
 * Looks up a file in a table built into the program and returns its bytes. A caller gets an Entry
 * from find and hands it to file_bytes with the same table, since the entry's offset has meaning
 * only in that table's blob. Raw entries are copied, others go through brotli, and both must give
 * exactly the recorded size.
 */
#include "embed/embedded.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace embed {

const Entry* find(const Table& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not less than the wanted one, which may be a different key.
  // The returned pointer points into the table's own entries.
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

namespace {

std::expected<std::string, std::string> decompress(std::string_view stored, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(std::string("brotli: cannot create a decoder"));
  // One byte of room beyond the expected size shows a stream that is too long.
  std::string out(size + 1, '\0');
  std::size_t avail_in = stored.size();
  auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::size_t avail_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  // One call is enough because the whole input and output room are given at once. A cut-off stream
  // asks for more input and an overlong one for more output; neither is a decoder error, so the
  // size check below catches them.
  BrotliDecoderResult r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
  std::string error;
  if (r == BROTLI_DECODER_RESULT_ERROR) {
    error = std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  }
  // The error text is built before this, as the error code is read from the state.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return std::unexpected(error);
  std::size_t written = out.size() - avail_out;
  if (r != BROTLI_DECODER_RESULT_SUCCESS || written != size || avail_in != 0) {
    return std::unexpected(std::string("brotli: the stored stream does not give the file's size"));
  }
  out.resize(written);
  return out;
}

}  // namespace

std::expected<std::string, std::string> file_bytes(const Table& table, const Entry& entry) {
  // Subtracting avoids an overflow in offset + stored_size, and the first test keeps the
  // subtraction from wrapping. With a blob of 100 and offset 90, a stored size of 20 exceeds the
  // remaining 10 and is refused.
  if (entry.offset > table.blob.size() || entry.stored_size > table.blob.size() - entry.offset) {
    return std::unexpected(std::string("embedded entry lies outside its blob"));
  }
  std::string_view stored = table.blob.substr(entry.offset, entry.stored_size);
  if (table.storage == Storage::raw) {
    if (stored.size() != entry.size) return std::unexpected(std::string("embedded entry has the wrong size"));
    return std::string(stored);
  }
  return decompress(stored, entry.size);
}

}  // namespace embed
