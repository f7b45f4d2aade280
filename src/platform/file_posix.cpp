/*
 * POSIX side of File and the file digest. File keeps a descriptor in handle_, with -1 meaning
 * closed. sha256File streams a file through OpenSSL's EVP SHA-256 in 64 KiB reads and formats the
 * digest as lower-case hex.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "platform/posix_error.h"

namespace platform {

core::Result<File> File::createTruncated(const std::string& path) {
  // O_NOFOLLOW: a link planted at `path` makes the open fail instead of
  // letting us write wherever it points.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return File(fd);
}

core::Status File::write(std::string_view bytes) {
  if (handle_ < 0) return core::fail("write: file already closed");
  int fd = static_cast<int>(handle_);
  // A short write is not an error: the loop resumes after the bytes taken, and an interrupted call
  // is retried.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail("write: {}", errnoText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void File::close() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

core::Result<std::string> sha256File(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  // The descriptor is closed on every return below, success or failure.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return core::fail("sha256 {}: digest unavailable", path);
  }

  std::array<unsigned char, 64 * 1024> buffer{};
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("read", path, errno));
    }
    // A zero-byte read is the end of the file, so an empty file gives the digest of no input.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two digits, high nibble first: 0x3c gives 3c.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xf];
  }
  return text;
}

}  // namespace platform
