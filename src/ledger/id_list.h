#pragma once
// Row identifiers of one field, back to back. An erasure handles about a
// million of them: a string apiece would be a heap allocation apiece, and
// sorting them would chase a pointer at every comparison.
#include <cstddef>
#include <string>
#include <string_view>


namespace ledger::detail {

class IdList {
 public:
  // Identifiers `width` bytes long.
  explicit IdList(std::size_t width) : width_(width) {}

  std::size_t width() const { return width_; }
  std::size_t size() const { return width_ == 0 ? 0 : bytes_.size() / width_; }
  bool empty() const { return bytes_.empty(); }
  std::string_view operator[](std::size_t i) const { return {bytes_.data() + i * width_, width_}; }
  const char* data() const { return bytes_.data(); }

  // `id` is cut or padded with blanks to the width.
  void add(std::string_view id);
  void append(const IdList& other);
  void clear() { bytes_.clear(); }
  void reserve(std::size_t count) { bytes_.reserve(count * width_); }
  // Into byte order, each identifier once.
  void sortUnique();
  bool sortedUnique() const;

 private:
  std::size_t width_;
  std::string bytes_;
};

}  // namespace ledger::detail
