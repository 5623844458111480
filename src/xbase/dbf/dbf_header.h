#pragma once
// The DBF file header and field descriptors: parsing what is on disk, with
// every inconsistency reported, and building the bytes for a new table or a
// header rewrite.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "xbase/expr/expr_env.h"

namespace platform {
class File;
}

namespace xbase {

struct FieldSpec;

struct DbfHeader {
  std::array<uint8_t, 32> raw{};  // bytes 0-31 as read; the untouched ones are written back
  uint8_t version = 0x30;
  uint8_t flags = 0;
  uint8_t codePage = 0;
  uint32_t storedCount = 0;  // bytes 4-7; informational, the file size decides
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;  // 1 + the field lengths
  std::vector<FieldDesc> fields;

  bool isVisualVersion() const { return version == 0x30 || version == 0x31 || version == 0x32; }
  bool hasMemoFields() const;
  // The memo file the version byte selects: ".fpt", ".dbt", or "" when none.
  std::string memoExtension() const;
};

// Parses the first bytes of a table file (at least the header length, when
// the file holds that many). `fileSize` is the file's size. Throws
// xbase::Error naming `path` for anything the table cannot be read with.
DbfHeader parseDbfHeader(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t fileSize);

// Whether the file's length agrees with the header: every record the header
// counts must be in the file. A longer file is consistent, whatever follows
// the counted records (records appended before the count was raised, as a
// writer appends first and counts after; a 0x1A; the start of a record cut
// short): readers take the count from the length in whole records. Empty when
// consistent, otherwise the problem.
std::string dbfLengthProblem(const DbfHeader& h, uint64_t fileSize);

// Reads the header of an open table file and checks it as opening the table
// does (version, header length, descriptors, record length) and against the
// file's length. Empty when the header is sound, otherwise the problem.
// Never throws.
std::string dbfHeaderProblem(const platform::File& file);

// Header, descriptors and terminator of a new table in the new-table format.
// Throws xbase::Error for a field list that cannot make a table.
DbfHeader buildNewHeader(const std::string& path, const std::vector<FieldSpec>& specs);
std::vector<uint8_t> serializeNewHeader(const DbfHeader& h);

// The 32 bytes written at every header rewrite: count, today's date, the
// flags rebuilt from `indexed` and the memo fields, the code-page mark.
std::array<uint8_t, 32> headerBytes(const DbfHeader& h, uint32_t count, bool indexed);

}  // namespace xbase
