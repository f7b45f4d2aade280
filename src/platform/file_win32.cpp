/*
 * Windows side of File and the file digest. handle_ holds a HANDLE cast to an integer, with -1
 * meaning closed. sha256File hashes through the BCrypt SHA-256 provider, wrapped in a small class
 * that owns its handles.
 */
#include "platform/file.h"

#include "platform/win32_text.h"

#include <bcrypt.h>

#include <array>
#include <vector>

namespace platform {

namespace {

HANDLE asHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

core::Result<File> File::createTruncated(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target,
  // so a planted link is seen and refused before anything is truncated.
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::unexpected(windowsError("open", path, GetLastError()));

  // With the reparse flag the attributes read here are those of the link itself when one is at
  // path, which is what the check below relies on.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return std::unexpected(windowsError("open", path, GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return core::fail("open {}: is a symbolic link or junction", path);
  }
  // OPEN_ALWAYS keeps existing contents, so truncation is done by hand: moving to offset 0 and
  // setting the end there empties the file, and only after the link check.
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
    return std::unexpected(windowsError("truncate", path, GetLastError()));
  }
  // File takes over the handle and closes it in close().
  return File(reinterpret_cast<std::intptr_t>(file.release()));
}

core::Status File::write(std::string_view bytes) {
  if (handle_ == -1) return core::fail("write: file already closed");
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so large views go in pieces of at most 0x40000000 bytes (1
    // GiB); 3 GiB takes three calls, or more when a call writes less.
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), bytes.data(), chunk, &written, nullptr)) {
      return core::fail("write: {}", windowsErrorText(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

void File::close() {
  if (handle_ == -1) return;
  CloseHandle(asHandle(handle_));
  handle_ = -1;
}

namespace {

/// A BCrypt SHA-256 hash object; every handle is released by the destructor.
class Sha256 {
 public:
  // Each step needs the previous one; on any failure the constructor stops with hash_ null, so
  // valid() reports false and the destructor releases only what was opened.
  Sha256() {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return;
    DWORD objectSize = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                          sizeof objectSize, &got, 0))) {
      return;
    }
    // The hash object's working memory is supplied here, sized by the provider's
    // BCRYPT_OBJECT_LENGTH, and must live as long as hash_.
    object_.resize(objectSize);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, object_.data(), objectSize, nullptr, 0, 0))) {
      hash_ = nullptr;
    }
  }
  // The hash goes before the provider it was created from.
  ~Sha256() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool valid() const { return hash_ != nullptr; }
  bool update(const unsigned char* data, DWORD size) {
    return BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(data), size, 0));
  }
  // SHA-256 gives 32 bytes, the exact size the finishing call is asked for.
  bool finish(std::array<unsigned char, 32>& digest) {
    return BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0));
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  std::vector<UCHAR> object_;
};

}  // namespace

core::Result<std::string> sha256File(const std::string& path) {
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return std::unexpected(windowsError("open", path, GetLastError()));

  Sha256 hash;
  if (!hash.valid()) return core::fail("sha256 {}: digest unavailable", path);
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return std::unexpected(windowsError("read", path, GetLastError()));
    }
    // ReadFile succeeding with zero bytes marks the end of the file.
    if (n == 0) break;
    if (!hash.update(buffer.data(), n)) return core::fail("sha256 {}: hashing failed", path);
  }

  std::array<unsigned char, 32> digest{};
  if (!hash.finish(digest)) return core::fail("sha256 {}: hashing failed", path);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += hex[byte >> 4];
    text += hex[byte & 0xf];
  }
  return text;
}

}  // namespace platform
