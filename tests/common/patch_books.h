#pragma once
// A small ledger table with a stand-in for its index, and patches of them
// made as a rebuild makes them: changes on a private overlay of the file,
// written out as a patch (platform/file_patch.h).
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.h"
#include "platform/file.h"
#include "platform/file_patch.h"
#include "xbase/dbf/table.h"

namespace testing_support {

class PatchBooks {
 public:
  static constexpr uint64_t kHeaderLength = 32 * 3 + 1, kRecordLength = 1 + 6 + 20;
  static constexpr uint32_t kVersion = 41, kFreeHead = 0x600;
  using Change = std::function<void(platform::File&)>;

  // `name`.dbf with `rows` rows (ID N6, NAME C20) and `name`.cdx: six pages
  // of bytes, the free-list head and the version in its header.
  explicit PatchBooks(const TempDir& dir, int rows, const std::string& name = "led")
      : dir_(dir), table(dir.file(name + ".dbf")), index(dir.file(name + ".cdx")) {
    auto t = xbase::Table::create(table, {{"ID", 'N', 6, 0}, {"NAME", 'C', 20, 0}});
    std::vector<uint8_t> r(t->recordLength());
    for (int i = 1; i <= rows; ++i) {
      t->blankRecord(r.data());
      t->putField(r.data(), 0, xbase::Value(i));
      t->putField(r.data(), 1, xbase::Value(std::string("row")));
      t->append(r.data());
    }
    t->close();
    std::string pages(6 * 512, '\0');
    for (size_t i = 12; i < pages.size(); ++i) pages[i] = static_cast<char>('a' + i % 23);
    pages[4] = static_cast<char>(kFreeHead & 0xFF);
    pages[5] = static_cast<char>(kFreeHead >> 8);
    dir.write(name + ".cdx", withVersion(pages, kVersion));
  }

  static std::string record(int id, const std::string& name) {
    char buf[kRecordLength + 1];
    std::snprintf(buf, sizeof buf, " %6d%-20s", id, name.c_str());
    return std::string(buf, kRecordLength);
  }
  static uint64_t at(uint32_t recno) { return kHeaderLength + (recno - 1) * kRecordLength; }
  static void setCount(platform::File& f, uint32_t n) {
    const uint8_t le[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 24)};
    f.writeAt(4, le, 4);
  }
  // The bytes with the index version (u32 big-endian at 8) set to `v`.
  static std::string withVersion(std::string bytes, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(v >> (24 - 8 * i));
    return bytes;
  }
  static uint32_t versionIn(const std::string& bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[8 + i]);
    return v;
  }

  // The whole file at `path`.
  std::string bytes(const std::string& path) const { return dir_.read(nameOf(path)); }

  // The patch of `path` after `change` on a private overlay of it (its path,
  // beside the file), and the bytes the overlay showed. The index's patch
  // knows the version it began from, as a rebuild's does. The overlay's own
  // file is left where a rebuild leaves it, "~rb_" + the name.
  std::pair<std::string, std::string> patch(const std::string& path, const Change& change) const {
    const std::string name = nameOf(path);
    auto f = platform::File::open(path, platform::OpenMode::SharedReadOnly).file;
    f->divertWrites(platform::File::open(dir_.file("~rb_" + name), platform::OpenMode::Create).file);
    change(*f);
    const std::string patchPath = dir_.file(platform::patchNameFor(name));
    std::optional<platform::PatchBase> base;
    if (path == index) base = platform::PatchBase{f->originalSize(), versionIn(bytes(index))};
    platform::writePatch(*f, patchPath, base);
    std::string shown(static_cast<size_t>(f->size()), '\0');
    f->readAt(0, shown.data(), shown.size());
    f->abandonDiversion();
    return {patchPath, shown};
  }

  // A fill patch of `path` (platform::writeFillPatch) after `change` on a
  // private overlay of it, the bytes the overlay showed, and the overlay,
  // left open: the step reads the new bytes from it.
  struct Fill {
    std::string patchPath, shown;
    std::unique_ptr<platform::File> source;
  };
  Fill fill(const std::string& path, const Change& change) const {
    const std::string name = nameOf(path);
    Fill out;
    out.source = platform::File::open(path, platform::OpenMode::SharedReadOnly).file;
    out.source->divertWrites(platform::File::open(dir_.file("~rb_" + name), platform::OpenMode::Create).file);
    const platform::PatchBase base{out.source->originalSize(),
                                   path == index ? std::optional(versionIn(bytes(index))) : std::nullopt};
    change(*out.source);
    out.patchPath = dir_.file(platform::patchNameFor(name));
    platform::writeFillPatch(*out.source, out.patchPath, base);
    out.shown.resize(static_cast<size_t>(out.source->size()));
    out.source->readAt(0, out.shown.data(), out.shown.size());
    return out;
  }

  static std::string nameOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

 private:
  const TempDir& dir_;

 public:
  const std::string table, index;
};

}  // namespace testing_support
