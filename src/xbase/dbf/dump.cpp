/*
 * Writes a table as plain text, one line per record, after a few "#" lines describing the header
 * and the fields. writeDump reads records in number order into one reused buffer and hands that
 * buffer to dumpField for each column; dumpText collects the same output in a string. Text and
 * memo contents are escaped, so neither a separator nor a line break inside a value can disturb
 * the line structure.
 */
#include "xbase/dbf/dump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "xbase/core/date.h"
#include "xbase/core/number_text.h"

namespace xbase {
namespace {

// The backslash is escaped too, which keeps the output unambiguous: a literal "\x41" in the data
// comes out as "\x5Cx41", while "|" becomes "\x7C".
std::string escaped(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '|' || c == '\\') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string trimLeft(std::string s) {
  const size_t p = s.find_first_not_of(' ');
  return p == std::string::npos ? std::string() : s.substr(p);
}

std::string fixed(double v, int dec) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", dec, v);
  return b;
}

std::string baseName(const std::string& path) {
  const size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string hexByte(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

}  // namespace

// `rec` must hold a whole record of this table and `index` counts from 0; neither is checked here.
std::string dumpField(Table& table, const uint8_t* rec, int index) {
  const FieldDesc& f = table.fields()[static_cast<size_t>(index)];
  switch (f.type) {
    case 'C':
      return escaped(std::string_view(reinterpret_cast<const char*>(rec + f.offset), f.len));
    case 'M':
      return escaped(table.readMemo(rec, index));
    // Parsing and formatting again evens out how the number was typed: in a field of length 6 with
    // 2 decimals, "1.5" gives "1.50" and a blank field gives "0.00".
    case 'N': case 'F': {
      const double v = parseNumber(std::string_view(reinterpret_cast<const char*>(rec + f.offset), f.len));
      return trimLeft(formatNumber(v, f.len, f.dec));
    }
    case 'D': {
      const Date d = table.getField(rec, index).date();
      return d.empty() ? std::string() : dtos(d);
    }
    case 'L': return table.getField(rec, index).logical() ? "T" : "F";
    case 'I': case 'B': case 'Y': return fixed(table.getField(rec, index).number(), f.dec);
    case 'T': {
      const Date d = table.getField(rec, index).date();
      // The second four bytes hold milliseconds since midnight: 45296000 gives 12, 34 and 56, so
      // "123456" follows the date. Fractions of a second are cut off, and an empty date hides the
      // time.
      uint32_t ms;
      std::memcpy(&ms, rec + f.offset + 4, 4);
      char b[32];
      std::snprintf(b, sizeof b, "%02u%02u%02u", ms / 3600000 % 100, ms / 60000 % 60, ms / 1000 % 60);
      return d.empty() ? std::string() : dtos(d) + b;
    }
    default: return escaped(std::string_view(reinterpret_cast<const char*>(rec + f.offset), f.len));
  }
}

void writeDump(Table& table, std::ostream& out) {
  // The header line shows the bytes as stored, including the stored count.
  const auto& h = table.headerImage();
  // The top byte is widened to unsigned before the shift, since shifting it by 24 as an int could
  // reach the sign bit.
  const uint32_t storedCount = static_cast<uint32_t>(h[4] | (h[5] << 8) | (h[6] << 16)) | (static_cast<uint32_t>(h[7]) << 24);
  out << "# dumpdbf 1\n";
  out << "# table " << baseName(table.path()) << "\n";
  out << "# header version=" << hexByte(h[0]) << " flags=" << hexByte(h[28]) << " ldid=" << hexByte(h[29])
      << " hdrlen=" << (h[8] | (h[9] << 8)) << " reclen=" << (h[10] | (h[11] << 8)) << " reccount=" << storedCount
      << "\n";
  const auto& fields = table.fields();
  for (size_t i = 0; i < fields.size(); ++i)
    out << "# field " << i + 1 << " " << fields[i].name << " " << fields[i].type << " " << fields[i].len << " "
        << static_cast<int>(fields[i].dec) << "\n";
  std::vector<uint8_t> rec(table.recordLength());
  // The loop follows the table's own count, which need not equal the stored one printed above.
  const uint32_t n = table.recordCount();
  for (uint32_t recno = 1; recno <= n; ++recno) {
    table.read(recno, rec.data());
    // Deleted records are listed as well, marked "*" instead of "-".
    out << recno << "|" << (rec[0] == '*' ? '*' : '-');
    for (size_t i = 0; i < fields.size(); ++i) out << "|" << dumpField(table, rec.data(), static_cast<int>(i));
    out << "\n";
  }
}

std::string dumpText(Table& table) {
  std::ostringstream s;
  writeDump(table, s);
  return s.str();
}

}  // namespace xbase
