/*
 * Turns the leading bytes of a DBF file into a DbfHeader and back, refusing whatever does not add
 * up. parseDbfHeader and buildNewHeader share the type, shape, duplicate-name and record-size
 * checks, and both count field offsets from 1 because byte 0 of a record is its deletion mark.
 * dbfHeaderProblem reads the header in two steps, parses it and returns the failure as text. For a
 * new table, the result of buildNewHeader goes to serializeNewHeader, which takes its first 32
 * bytes from headerBytes.
 */
#include "xbase/dbf/dbf_header.h"

#include <cctype>
#include <cstdio>
#include <set>

#include "platform/clock.h"
#include "platform/file.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

constexpr uint8_t kCodePage1251 = 0xC9;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Assembled byte by byte, so the result does not depend on the host's byte order. The casts come
// before the shifts because a byte of 0x80 or more shifted by 24 would overflow a signed int.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Only the low 16 bits are stored; higher bits of v are dropped without an error.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v & 0xFFu);
  return b;
}

bool knownType(char t) {
  switch (t) {
    case 'C': case 'N': case 'D': case 'L': case 'M':
    case 'I': case 'B': case 'Y': case 'T': case 'F': return true;
    default: return false;
  }
}

bool knownVersion(uint8_t v) {
  return v == 0x03 || v == 0x30 || v == 0x31 || v == 0x32 || v == 0x83 || v == 0xF5;
}

// The shape each type must have for the record layout to be read as the peer does.
std::string checkFieldShape(const FieldDesc& f) {
  auto bad = [&](const char* want) {
    return "field " + f.name + " of type " + std::string(1, f.type) + " has length " +
           std::to_string(f.len) + " (" + want + " expected)";
  };
  switch (f.type) {
    case 'M': return f.len == 4 || f.len == 10 ? "" : bad("4 or 10");
    case 'D': return f.len == 8 ? "" : bad("8");
    case 'L': return f.len == 1 ? "" : bad("1");
    case 'B': case 'Y': case 'T': return f.len == 8 ? "" : bad("8");
    case 'I': return (f.len >= 1 && f.len <= 4) || f.len == 8 ? "" : bad("1 to 4 or 8");
    case 'N': case 'F':
      if (f.len < 1 || f.len > 20) return bad("1 to 20");
      // A number with decimals needs room for the point and at least one digit before it. Length 5
      // takes up to 3 decimals (3 + 1 < 5), while 4 are refused (4 + 1 >= 5).
      if (f.dec > 0 && f.dec + 1 >= f.len)
        return "field " + f.name + " has " + std::to_string(f.dec) + " decimals in length " +
               std::to_string(f.len);
      return "";
    default: return f.len > 0 ? "" : bad("at least 1");
  }
}

}  // namespace

bool DbfHeader::hasMemoFields() const {
  for (const auto& f : fields)
    if (f.type == 'M') return true;
  return false;
}

std::string DbfHeader::memoExtension() const {
  if (version == 0xF5) return ".fpt";
  // For these versions the version byte alone does not settle it: flag bit 0x02 says whether a
  // memo file exists. A table with memo fields but without the bit gets "", which parseDbfHeader
  // turns into an error.
  if (isVisualVersion()) return (flags & 0x02) ? ".fpt" : "";
  if (version == 0x83) return ".dbt";
  return "";
}

DbfHeader parseDbfHeader(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t fileSize) {
  // Always throws; the return type only lets callers write "return fail(...)".
  auto fail = [&](const std::string& what) -> DbfHeader { throw Error("open", path, what); };
  if (fileSize < 32 || bytes.size() < 32)
    return fail("file is too short for a table header (" + std::to_string(fileSize) + " bytes)");
  DbfHeader h;
  std::copy(bytes.begin(), bytes.begin() + 32, h.raw.begin());
  h.version = bytes[0];
  h.storedCount = le32(&bytes[4]);
  h.headerLength = le16(&bytes[8]);
  h.flags = bytes[28];
  h.codePage = bytes[29];
  if (!knownVersion(h.version)) return fail("unsupported table version " + hex2(h.version));
  // The least a header can be is 65 bytes: the 32-byte block, one 32-byte descriptor and the
  // terminator.
  if (h.headerLength < 32 + 32 + 1)
    return fail("header length " + std::to_string(h.headerLength) + " leaves no room for a field");
  if (fileSize < h.headerLength || bytes.size() < h.headerLength)
    return fail("file is shorter (" + std::to_string(fileSize) + " bytes) than its header length " +
                std::to_string(h.headerLength));

  // Descriptors fill the header slots up to the first 0x0D.
  size_t pos = 32;
  uint32_t offset = 1;
  std::set<std::string> names;
  while (pos < h.headerLength && bytes[pos] != 0x0D) {
    // A whole descriptor must fit before any of it is read. With header length 97 and no 0x0D at
    // byte 96, the next descriptor would end at 128, so the header is refused here.
    if (pos + 32 > h.headerLength)
      return fail("header length " + std::to_string(h.headerLength) +
                  " does not match the field descriptors (no terminator after field " +
                  std::to_string(h.fields.size()) + ")");
    const uint8_t* d = &bytes[pos];
    FieldDesc f;
    // A name ends at the first zero byte or after 11 bytes. Upper-casing makes the duplicate check
    // below ignore case.
    for (int i = 0; i < 11 && d[i] != 0; ++i)
      f.name.push_back(static_cast<char>(std::toupper(d[i])));
    f.type = static_cast<char>(d[11]);
    // Character fields have no decimals, so that byte serves as the high half of the length: bytes
    // 0x2C, 0x01 give 300.
    if (f.type == 'C') {
      f.len = static_cast<uint16_t>(d[16] | (d[17] << 8));
      f.dec = 0;
    } else {
      f.len = d[16];
      f.dec = d[17];
    }
    f.offset = offset;
    if (f.name.empty()) return fail("field " + std::to_string(h.fields.size() + 1) + " has no name");
    if (!knownType(f.type))
      return fail("field " + f.name + " has unknown type '" +
                  (std::isprint(static_cast<unsigned char>(f.type)) ? std::string(1, f.type)
                                                                    : hex2(d[11])) +
                  "'");
    if (std::string shape = checkFieldShape(f); !shape.empty()) return fail(shape);
    if (!names.insert(f.name).second) return fail("field name " + f.name + " occurs twice");
    offset += f.len;
    // The sum is kept in 32 bits and checked after each field, so it cannot wrap and the cast to
    // 16 bits after the loop loses nothing.
    if (offset > 0xFFFF) return fail("record length exceeds 65535 bytes at field " + f.name);
    h.fields.push_back(std::move(f));
    pos += 32;
  }
  // Reached when the descriptors fill the header exactly, for example length 96 with two fields,
  // leaving no byte for the terminator.
  if (pos >= h.headerLength)
    return fail("header length " + std::to_string(h.headerLength) +
                " does not match the field descriptors (no terminator)");
  if (h.fields.empty()) return fail("table has no fields");
  h.recordLength = static_cast<uint16_t>(offset);
  const uint16_t stored = le16(&bytes[10]);
  if (stored != h.recordLength) {
    // Names the first field that does not fit. With fields of 10 and 5 bytes the record needs 16;
    // if 12 is stored, the second (offset 11, length 5) is reported. The last field ends at the
    // computed length, so a stored length that is too small is always reported here, and the
    // message below serves one that is too large.
    if (stored < h.recordLength) {
      for (const auto& f : h.fields)
        if (f.offset + f.len > stored)
          return fail("field " + f.name + " (offset " + std::to_string(f.offset) + ", length " +
                      std::to_string(f.len) + ") runs past the record length " + std::to_string(stored));
    }
    return fail("record length " + std::to_string(stored) + " does not match the fields (" +
                std::to_string(h.recordLength) + ")");
  }
  if (h.hasMemoFields() && h.memoExtension().empty())
    return fail("table has memo fields but its version " + hex2(h.version) +
                (h.isVisualVersion() ? " and flags " + hex2(h.flags) : std::string()) +
                " select no memo file");
  return h;
}

std::string dbfLengthProblem(const DbfHeader& h, uint64_t fileSize) {
  if (h.recordLength == 0) return "record length 0";
  // A file no longer than its header holds no records; testing that first keeps the unsigned
  // subtraction from wrapping. With header 97, record 16 and file size 200, 103 / 16 gives 6 whole
  // records, so a count of 7 is a problem and 6 is not.
  const uint64_t whole = fileSize <= h.headerLength ? 0 : (fileSize - h.headerLength) / h.recordLength;
  if (h.storedCount <= whole) return {};
  return "header says " + std::to_string(h.storedCount) + " records but the file holds only " +
         std::to_string(whole) + " (file is truncated)";
}

std::string dbfHeaderProblem(const platform::File& file) {
  try {
    const uint64_t size = file.size();
    std::vector<uint8_t> head(32, 0);
    // Shrunk to what was really read, so that parseDbfHeader sees a short read as missing bytes
    // and not as zeros.
    head.resize(file.readAt(0, head.data(), head.size()));
    if (head.size() == 32) {
      const size_t length = le16(&head[8]);
      // A smaller length is left for parseDbfHeader to refuse; it would also make length - 32
      // wrap.
      if (length > 32) {
        head.resize(length);
        head.resize(32 + file.readAt(32, head.data() + 32, length - 32));
      }
    }
    return dbfLengthProblem(parseDbfHeader(file.path(), head, size), size);
  } catch (const Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();  // an I/O error, naming the file
  }
}

DbfHeader buildNewHeader(const std::string& path, const std::vector<FieldSpec>& specs) {
  auto fail = [&](const std::string& what) -> DbfHeader { throw Error("create", path, what); };
  if (specs.empty()) return fail("a table needs at least one field");
  // Keeps the header length within 16 bits: 2000 fields take 32 * 2001 + 1 = 64033 bytes.
  if (specs.size() > 2000) return fail("too many fields");
  DbfHeader h;
  h.version = 0x30;
  h.codePage = kCodePage1251;
  uint32_t offset = 1;
  std::set<std::string> names;
  for (const auto& s : specs) {
    FieldDesc f;
    for (char c : s.name) f.name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(s.type)));
    f.len = s.len;
    // The decimals byte of a character field carries the high half of its length on disk, so a
    // given decimal count is dropped.
    f.dec = f.type == 'C' ? 0 : s.dec;
    f.offset = offset;
    // Ten characters leave the last of the 11 name bytes zero, which ends the name when it is read
    // back.
    if (f.name.empty() || f.name.size() > 10) return fail("field name '" + f.name + "' must have 1 to 10 characters");
    for (char c : f.name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
        return fail("field name '" + f.name + "' holds a character other than A-Z, 0-9, _");
    if (!knownType(f.type)) return fail("field " + f.name + " has unknown type '" + std::string(1, s.type) + "'");
    if (std::string shape = checkFieldShape(f); !shape.empty()) return fail(shape);
    if (!names.insert(f.name).second) return fail("field name " + f.name + " occurs twice");
    offset += f.len;
    if (offset > 0xFFFF) return fail("record length exceeds 65535 bytes at field " + f.name);
    h.fields.push_back(std::move(f));
  }
  h.recordLength = static_cast<uint16_t>(offset);
  // One slot for the leading block, one per field, and the terminator: two fields give 97.
  h.headerLength = static_cast<uint16_t>(32 * (h.fields.size() + 1) + 1);
  h.flags = h.hasMemoFields() ? 0x02 : 0x00;
  return h;
}

std::array<uint8_t, 32> headerBytes(const DbfHeader& h, uint32_t count, bool indexed) {
  // Starting from the bytes as read carries over those not set below, 12 to 27 and 30 to 31.
  std::array<uint8_t, 32> b = h.raw;
  b[0] = h.version;
  const platform::LocalDateTime now = platform::localNow();
  b[1] = static_cast<uint8_t>(now.year - 1900);
  b[2] = static_cast<uint8_t>(now.month);
  b[3] = static_cast<uint8_t>(now.day);
  put32(&b[4], count);
  put16(&b[8], h.headerLength);
  put16(&b[10], h.recordLength);
  if (h.isVisualVersion()) {
    // Byte 28 is rebuilt whole, so any other bits it held on disk are not kept.
    b[28] = static_cast<uint8_t>((indexed ? 0x01 : 0x00) | (h.hasMemoFields() ? 0x02 : 0x00));
    b[29] = kCodePage1251;
  } else {
    b[28] = static_cast<uint8_t>(indexed ? 0x01 : 0x00);
    b[29] = h.codePage;
  }
  return b;
}

// Expects headerLength to match the field count, as buildNewHeader sets it: the buffer has that
// size and the writes into it are not checked against it.
std::vector<uint8_t> serializeNewHeader(const DbfHeader& h) {
  std::vector<uint8_t> out(h.headerLength, 0);
  auto first = headerBytes(h, 0, (h.flags & 0x01) != 0);
  std::copy(first.begin(), first.end(), out.begin());
  size_t pos = 32;
  for (const auto& f : h.fields) {
    uint8_t* d = &out[pos];
    for (size_t i = 0; i < f.name.size(); ++i) d[i] = static_cast<uint8_t>(f.name[i]);
    d[11] = static_cast<uint8_t>(f.type);
    put16(&d[12], f.offset);  // displacement: the low 16 bits, bytes 14-15 stay 0
    if (f.type == 'C') {
      d[16] = static_cast<uint8_t>(f.len & 0xFF);
      d[17] = static_cast<uint8_t>(f.len >> 8);
    } else {
      d[16] = static_cast<uint8_t>(f.len);
      d[17] = f.dec;
    }
    pos += 32;
  }
  // With n fields pos is now 32 * (n + 1), the last byte of a header built by buildNewHeader.
  out[pos] = 0x0D;
  return out;
}

}  // namespace xbase
