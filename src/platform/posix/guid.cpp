#include "platform/guid.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

void randomBytes(uint8_t* p, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(p + done, len - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (done == len) return;
  // Kernels without getrandom: the same source through the device.
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "no random source for GUIDs");
  while (done < len) {
    ssize_t n = ::read(fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot read /dev/urandom");
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Random bytes are drawn from the system in blocks and handed out 16 at a
// time. A forked child must not hand out the parent's unused bytes again, so
// fork empties the block in the child.
struct RandomBlock {
  uint8_t bytes[4096];
  size_t used = sizeof bytes;
};
thread_local RandomBlock block;
std::once_flag forkHookOnce;

void dropBlockInChild() { block.used = sizeof block.bytes; }

void takeRandom(uint8_t* p, size_t len) {
  std::call_once(forkHookOnce, [] { pthread_atfork(nullptr, nullptr, dropBlockInChild); });
  if (sizeof block.bytes - block.used < len) {
    randomBytes(block.bytes, sizeof block.bytes);
    block.used = 0;
  }
  std::memcpy(p, block.bytes + block.used, len);
  // Bytes handed out are not kept around.
  std::memset(block.bytes + block.used, 0, len);
  block.used += len;
}

}  // namespace

Guid newGuid() {
  Guid g;
  takeRandom(g.bytes.data(), g.bytes.size());
  // Version 4 in the high nibble of Data3, whose high byte is byte 7 in the
  // little-endian layout; the RFC 4122 variant (binary 10) in Data4[0].
  g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0F) | 0x40);
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);
  return g;
}

std::string guidText(const Guid& g) {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1(), g.data2(),
                g.data3(), g.bytes[8], g.bytes[9], g.bytes[10], g.bytes[11], g.bytes[12], g.bytes[13],
                g.bytes[14], g.bytes[15]);
  return std::string(buf, 38);
}

}  // namespace platform
