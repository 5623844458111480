/*
 * Converts between the raw bytes of a record and typed values, one field at a time. Each codec
 * function finds its bytes at rec + f.offset, so the caller must pass a buffer that holds the
 * whole record. Memo fields are kept apart: the record holds just a block number for them, which
 * memoBlock and setMemoBlock translate, while the text lives in another file. No file is touched
 * here; a path argument serves the error text alone.
 */
#include "xbase/dbf/field_codec.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "xbase/core/date.h"
#include "xbase/core/error.h"
#include "xbase/core/number_text.h"

namespace xbase {
namespace {

// Builds the value from the highest byte down, then fills the unused high bits with ones if the
// top stored bit is set. Bytes FE FF with len 2 give 0xFFFE, which becomes -2. At len 8 there is
// nothing to extend, and shifting by 64 would be undefined.
int64_t readLeSigned(const uint8_t* p, int len) {
  uint64_t v = 0;
  for (int i = len - 1; i >= 0; --i) v = (v << 8) | p[i];
  if (len < 8 && (p[len - 1] & 0x80)) v |= ~uint64_t{0} << (8 * len);  // sign-extend
  return static_cast<int64_t>(v);
}

void writeLe(uint8_t* p, int len, uint64_t v) {
  for (int i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

double pow10(int n) {
  double r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

const char* kindName(const Value& v) {
  switch (v.kind()) {
    case 'C': return "text";
    case 'N': return "number";
    case 'D': return "date";
    case 'L': return "logical";
    case 'U': return "NIL";
    default: return "non-field value";
  }
}

[[noreturn]] void mismatch(const std::string& path, const FieldDesc& f, const Value& v) {
  throw Error("write field", path,
              "field " + f.name + " of type " + std::string(1, f.type) + " cannot take a " + kindName(v) +
                  " value (kind " + std::string(1, v.kind()) + ")");
}

}  // namespace

// Tells which fields are blank as zero bytes and not as spaces; Table::blankRecord relies on it. A
// 4-byte memo pointer counts as binary, since four spaces would read as block 0x20202020.
bool isBinaryField(const FieldDesc& f) {
  switch (f.type) {
    case 'I': case 'B': case 'Y': case 'T': return true;
    case 'M': return f.len == 4;
    default: return false;
  }
}

Value decodeField(const FieldDesc& f, const uint8_t* rec) {
  const uint8_t* p = rec + f.offset;
  const std::string_view text(reinterpret_cast<const char*>(p), f.len);
  switch (f.type) {
    case 'C': return Value(std::string(text));
    case 'N': case 'F': return Value(parseNumber(text));
    case 'D': return Value(stod(text));
    case 'L': return Value(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
    case 'I': {
      const double v = static_cast<double>(readLeSigned(p, f.len));
      // With dec 2 a stored 12345 reads as 123.45; encodeField applies the reverse scaling.
      return Value(f.dec ? v / pow10(f.dec) : v);
    }
    case 'B': {
      double d;
      std::memcpy(&d, p, 8);
      return Value(d);
    }
    case 'Y': return Value(static_cast<double>(readLeSigned(p, 8)) / pow10(f.dec));
    case 'T': return Value(Date{static_cast<int32_t>(readLeSigned(p, 4))});
    default: return Value(std::string(text));
  }
}

void encodeField(const std::string& path, const FieldDesc& f, uint8_t* rec, const Value& v) {
  uint8_t* p = rec + f.offset;
  switch (f.type) {
    case 'C': {
      if (!v.isText()) mismatch(path, f, v);
      const std::string& s = v.text();
      const size_t n = std::min<size_t>(s.size(), f.len);
      std::memcpy(p, s.data(), n);
      std::memset(p + n, ' ', f.len - n);
      return;
    }
    case 'N': case 'F': {
      if (!v.isNumber()) mismatch(path, f, v);
      char buf[32];
      // On failure the buffer is still copied into the record before the throw, so the caller's
      // record has changed even though the call failed.
      if (!formatNumber(v.number(), f.len, f.dec, buf)) {
        std::memcpy(p, buf, f.len);
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.*f", f.dec, v.number());
        throw Error("write field", path,
                    "value " + std::string(shown) + " is too wide for field " +
                        f.name + " (N" + std::to_string(f.len) + "." + std::to_string(f.dec) +
                        "); the field was filled with '*'");
      }
      std::memcpy(p, buf, f.len);
      return;
    }
    case 'D': {
      if (!v.isDate()) mismatch(path, f, v);
      const std::string s = dtos(v.date());
      std::memcpy(p, s.data(), 8);
      return;
    }
    case 'L':
      if (!v.isLogical()) mismatch(path, f, v);
      p[0] = v.logical() ? 'T' : 'F';
      return;
    case 'I': case 'Y': {
      if (!v.isNumber()) mismatch(path, f, v);
      const double scaled = std::round(v.number() * pow10(f.dec));
      const int len = f.type == 'Y' ? 8 : f.len;
      // The signed range of len bytes: for 4 bytes the limit is 2147483648, so -2147483648 fits
      // and 2147483648 does not. The negated test also rejects NaN, for which both comparisons are
      // false; converting such a value to an integer would be undefined.
      const double limit = std::ldexp(1.0, 8 * len - 1);
      if (!(scaled >= -limit && scaled < limit))
        throw Error("write field", path, "value is too large for field " + f.name);
      writeLe(p, len, static_cast<uint64_t>(static_cast<int64_t>(scaled)));
      return;
    }
    case 'B': {
      if (!v.isNumber()) mismatch(path, f, v);
      const double d = v.number();
      std::memcpy(p, &d, 8);
      return;
    }
    case 'T':
      if (!v.isDate()) mismatch(path, f, v);
      writeLe(p, 4, static_cast<uint32_t>(v.date().jdn));
      writeLe(p + 4, 4, 0);
      return;
    // Memo fields end here as well, so they throw instead of having their block number overwritten
    // by text.
    default: mismatch(path, f, v);
  }
}

// Reads a 4-byte pointer as little-endian binary and a longer one as right-aligned digits. A field
// that starts with a zero byte, or is all blanks, means no memo.
uint32_t memoBlock(const std::string& path, const FieldDesc& f, const uint8_t* rec) {
  const uint8_t* p = rec + f.offset;
  if (f.len == 4) return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
  if (p[0] == 0) return 0;
  size_t i = 0;
  while (i < f.len && p[i] == ' ') ++i;
  uint64_t block = 0;
  for (; i < f.len; ++i) {
    if (p[i] < '0' || p[i] > '9')
      throw Error("read memo", path,
                  "memo pointer of field " + f.name + " is damaged ('" +
                      std::string(reinterpret_cast<const char*>(p), f.len) + "')");
    // The sum is kept in 64 bits so that ten digits, such as 9999999999, can be seen to exceed 32
    // bits and be refused below.
    block = block * 10 + (p[i] - '0');
  }
  if (block > 0xFFFFFFFFull)
    throw Error("read memo", path, "memo pointer of field " + f.name + " is out of range");
  return static_cast<uint32_t>(block);
}

// The counterpart of memoBlock. In a 10-byte field block 42 becomes eight blanks and "42", filled
// in from the right; block 0 leaves blanks.
void setMemoBlock(const FieldDesc& f, uint8_t* rec, uint32_t block) {
  uint8_t* p = rec + f.offset;
  if (f.len == 4) {
    writeLe(p, 4, block);
    return;
  }
  std::memset(p, ' ', f.len);
  if (block == 0) return;
  for (int i = f.len - 1; block > 0 && i >= 0; --i, block /= 10) p[i] = static_cast<uint8_t>('0' + block % 10);
}

}  // namespace xbase
