// parse_value: generic values are read in one pass straight into the value,
// sharing the token rules with TextSource. Only when that pass refuses the
// document does TextSource read it again, to word the fault with its line and
// column; so both take the same documents and every error text is the token
// reader's own.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "json/json_internal.hpp"

namespace json {

namespace {

class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(Value& out) {
    skip_ws();
    if (!value(out, 0)) return false;
    skip_ws();
    return p_ == end_;
  }

 private:
  using Member = std::pair<std::string, Value>;

  void skip_ws() {
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
    }
  }

  // Steps over c when it is next.
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool string(std::string& out) {
    const detail::StringScan scan = detail::read_string_body(p_ + 1, end_, out);
    p_ = scan.stop;
    return scan.fault == detail::StringFault::kNone;
  }

  bool container_next() const { return p_ < end_ && (*p_ == '[' || *p_ == '{'); }

  // depth: how many arrays and objects hold this value.
  bool value(Value& out, int depth) {
    if (p_ < end_ && *p_ == '{') return object(out, depth);
    if (p_ < end_ && *p_ == '[') return array(out, depth);
    return scalar([&](auto&& v) -> Value& { return out = Value(std::forward<decltype(v)>(v)); });
  }

  // Reads a value other than an array or object, building it in the place that
  // put(initial value) makes for it and returns.
  template <class Put>
  bool scalar(Put&& put) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': return string(put(Value::value_t::string).template get_ref<std::string&>());
      case 't': put(true); return literal("true");
      case 'f': put(false); return literal("false");
      case 'n': put(nullptr); return literal("null");
      default: break;
    }
    const detail::NumberRead read = detail::read_number(p_, end_);
    if (read.fault != detail::NumberFault::kNone) return false;
    p_ = read.stop;
    switch (read.value.type) {
      case Number::Type::Unsigned: put(read.value.u); break;
      case Number::Type::Signed: put(read.value.i); break;
      case Number::Type::Float: put(read.value.f); break;
    }
    return true;
  }

  // The items of an array or object up to `close`, each read by item(),
  // separated by commas; p_ just past the opening bracket or brace.
  template <class Item>
  bool items(char close, Item&& item) {
    skip_ws();
    if (take(close)) return true;
    for (;;) {
      if (!item()) return false;
      skip_ws();
      if (take(close)) return true;
      if (!take(',')) return false;
      skip_ws();
    }
  }

  bool array(Value& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    const std::size_t first = elements_.size();
    const bool read = items(']', [&] {
      // A container gathers its own items first, so it is read aside; any
      // other value is built in its place.
      if (!container_next()) {
        return scalar([&](auto&& v) -> Value& { return elements_.emplace_back(std::forward<decltype(v)>(v)); });
      }
      Value element;
      if (!value(element, depth + 1)) return false;
      elements_.push_back(std::move(element));
      return true;
    });
    if (!read) return false;
    // Gathered first, so that the array is allocated once at its size.
    const auto begin = elements_.begin() + static_cast<std::ptrdiff_t>(first);
    out = Value::array();
    out.get_ref<Value::array_t&>().assign(std::make_move_iterator(begin), std::make_move_iterator(elements_.end()));
    elements_.erase(begin, elements_.end());
    return true;
  }

  bool object(Value& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    const std::size_t first = members_.size();
    const bool read = items('}', [&] {
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (!take(':')) return false;
      skip_ws();
      if (!container_next()) {
        return scalar([&](auto&& v) -> Value& {
          return members_.emplace_back(std::move(key), std::forward<decltype(v)>(v)).second;
        });
      }
      Value member;
      if (!value(member, depth + 1)) return false;
      members_.emplace_back(std::move(key), std::move(member));
      return true;
    });
    if (!read) return false;
    out = Value::object();
    fill_object(out.get_ref<Value::object_t&>(), first);
    return true;
  }

  // Moves the members from `first` on into the object, in key order, the last
  // of repeated keys winning. Going through them sorted puts every insertion
  // at the end of the map, so a large object costs one sort of small records
  // rather than a tree search per member through memory scattered all over.
  void fill_object(Value::object_t& object, std::size_t first) {
    constexpr std::size_t kAhead = 16;  // members fetched ahead of their turn
    Member* m = members_.data() + first;
    const std::size_t n = members_.size() - first;
    std::size_t ascending = 1;
    while (ascending < n && m[ascending - 1].first < m[ascending].first) ++ascending;
    if (ascending >= n) {
      for (std::size_t i = 0; i < n; ++i) object.emplace_hint(object.end(), std::move(m[i].first), std::move(m[i].second));
    } else {
      sort_keys(m, n);
      for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) __builtin_prefetch(&m[order_[k + kAhead].index]);
        const Ordinal& at = order_[k];
        Member& member = m[at.index];
        if (k + 1 < n && order_[k + 1].bytes == at.bytes && m[order_[k + 1].index].first == member.first) {
          continue;  // a later one counts
        }
        object.emplace_hint(object.end(), std::move(member.first), std::move(member.second));
      }
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end());
  }

  // Sorts positions 0..n-1 of m by key, equal keys in document order. Each
  // record carries the eight key bytes that follow the prefix all keys share,
  // so most records are placed without reaching the keys themselves: large
  // objects by a radix sort on those bytes, the rare equal ones by their keys.
  void sort_keys(const Member* m, std::size_t n) {
    const std::size_t skip = shared_prefix(m, n);
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = {key_bytes(m[i].first, skip), i};
    const auto by_key = [m](const Ordinal& a, const Ordinal& b) {
      if (a.bytes != b.bytes) return a.bytes < b.bytes;
      const int c = m[a.index].first.compare(m[b.index].first);
      return c < 0 || (c == 0 && a.index < b.index);
    };
    constexpr std::size_t kRadixFrom = 256;
    if (n < kRadixFrom) {
      std::sort(order_.begin(), order_.end(), by_key);
      return;
    }
    radix_sort_bytes();
    for (auto run = order_.begin(); run != order_.end();) {
      const auto next = std::find_if(run, order_.end(), [&](const Ordinal& o) { return o.bytes != run->bytes; });
      if (next - run > 1) std::sort(run, next, by_key);
      run = next;
    }
  }

  static std::size_t shared_prefix(const Member* m, std::size_t n) {
    const std::string& first = m[0].first;
    std::size_t common = first.size();
    for (std::size_t i = 1; i < n && common > 0; ++i) {
      const std::string& key = m[i].first;
      const std::size_t limit = std::min(common, key.size());
      std::size_t k = 0;
      while (k < limit && first[k] == key[k]) ++k;
      common = k;
    }
    return common;
  }

  // The eight bytes of key from skip on, big-endian and padded with zeros, so
  // that they order as the keys do wherever they differ.
  static std::uint64_t key_bytes(const std::string& key, std::size_t skip) {
    std::uint64_t bytes = 0;
    for (std::size_t k = skip; k < skip + 8; ++k) {
      bytes = (bytes << 8) | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0u);
    }
    return bytes;
  }

  // Stable, one pass per byte position in which the records differ.
  void radix_sort_bytes() {
    std::uint64_t any = 0, all = ~std::uint64_t{0};
    for (const Ordinal& o : order_) {
      any |= o.bytes;
      all &= o.bytes;
    }
    const std::uint64_t differing = any ^ all;
    spare_.resize(order_.size());
    for (int shift = 0; shift < 64; shift += 8) {
      if (((differing >> shift) & 0xFF) == 0) continue;
      std::array<std::size_t, 256> start{};
      for (const Ordinal& o : order_) ++start[(o.bytes >> shift) & 0xFF];
      std::size_t sum = 0;
      for (std::size_t& s : start) sum += std::exchange(s, sum);
      for (const Ordinal& o : order_) spare_[start[(o.bytes >> shift) & 0xFF]++] = o;
      order_.swap(spare_);
    }
  }

  const char* p_;
  const char* end_;
  // Members and elements of the containers being read, innermost last.
  std::vector<Member> members_;
  std::vector<Value> elements_;
  struct Ordinal {
    std::uint64_t bytes;
    std::size_t index;
  };
  std::vector<Ordinal> order_;
  std::vector<Ordinal> spare_;
};

}  // namespace

namespace detail {

bool read_value_directly(std::string_view text, Value& out) { return DirectReader(text).document(out); }

}  // namespace detail

Result<Value> parse_value(std::string_view text) {
  Value v;
  if (detail::read_value_directly(text, v)) return v;
  TextSource src(text);
  Value refused;
  if (auto r = detail::read_generic(src, refused); !r) return std::unexpected(r.error());
  if (auto r = src.finish(); !r) return std::unexpected(r.error());
  return refused;  // not reached while both readers follow the same rules
}

}  // namespace json
