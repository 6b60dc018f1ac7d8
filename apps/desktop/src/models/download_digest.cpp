// Streamed SHA-256 of a file with OpenSSL. Tested by tests/models/digest_test.cpp.
#include "models/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "orvek/protocol/protocol.h"
#include "utils/file_read.h"

namespace fs = std::filesystem;

namespace orvek::models {
namespace {

// Large enough that the digest, not the system calls, sets the pace.
constexpr std::size_t kReadChunk = 1 << 20;

// Lets a unique_ptr own the OpenSSL context, so each early return in sha256_file() frees it.
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// File names on Linux are arbitrary bytes, while this name goes into messages that must be valid
// UTF-8, hence the neutral word for a name that is not.
std::string display_name(const fs::path& file) {
  std::string name = file.filename().string();
  return orvek::text::is_valid_utf8(name) ? name : std::string("archive");
}

std::expected<std::string, Error> sha256_file(const fs::path& file) {
  // Opened once (links followed: shipped model files may be links): a FIFO
  // or a device fails at once, and no more than the checked size is read.
  auto f = utils::OpenedFile::open(file, utils::SizeLimit::bytes(std::numeric_limits<std::uint64_t>::max()),
                                   utils::Links::Follow);
  if (!f) {
    const char* what = f.error().os_code() == EISDIR ? "read" : "open";  // a folder opens, as a file would not
    return std::unexpected(
        Error(fmt::format("cannot {} {}: {}", what, display_name(file), f.error().system.message())));
  }
  ::posix_fadvise(f->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(Error("SHA-256 is not available"));

  std::vector<unsigned char> buf(kReadChunk);
  // Counts down from the size seen at opening, so a file that grows meanwhile cannot keep the loop
  // going. A file of 2.5 MiB takes at least three reads, asking for 1 MiB, 1 MiB and 0.5 MiB.
  std::uint64_t left = f->size();
  while (left > 0) {
    const ssize_t n = ::read(f->fd(), buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
    if (n == 0) break;  // shrank since the check
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing was consumed, so the same read
      // is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(Error(fmt::format("cannot read {}: {}", display_name(file), std::strerror(errno))));
    }
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    // read() may return less than was asked for, so only the bytes really received are hashed and
    // subtracted.
    left -= static_cast<std::uint64_t>(n);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Sets len to 32 for SHA-256, which makes 64 hex digits below.
  EVP_DigestFinal_ex(ctx.get(), md, &len);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xA7 becomes "a7". The digits are lower case, which
    // verify_sha256() relies on when it compares.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

// Judges only the text of a digest, without touching a file, so ensure.cpp can refuse a hopeless
// pin before it downloads anything. No value means the text is usable.
std::optional<Error> digest_text_error(std::string_view expected, std::string_view name) {
  const std::string_view want = orvek::text::trim(expected);
  if (want.empty())
    return Error(fmt::format("SHA-256 digest is empty; refusing to install unverified archive {}", name));
  bool hex = want.size() == 64;
  for (char c : want) hex = hex && is_hex(c);
  if (!hex) return Error("SHA-256 digest is not a valid 64-char hex string");
  return std::nullopt;
}

// The separate name lets a caller test a ".part" file and still have the final file's name in the
// message.
std::expected<void, Error> verify_sha256(const fs::path& file, std::string_view expected, std::string_view name) {
  // Must come before the comparison: it guarantees that the trimmed text has exactly 64
  // characters, so want[i] below stays in range.
  if (auto bad = digest_text_error(expected, name)) return std::unexpected(std::move(*bad));
  const std::string_view want = orvek::text::trim(expected);
  auto actual = sha256_file(file);
  if (!actual) return std::unexpected(std::move(actual.error()));
  for (std::size_t i = 0; i < 64; ++i) {
    // Only the expected side needs lowering. The message shows it as it was given, trimmed but
    // with its own case.
    if (orvek::text::ascii_lower(want[i]) != (*actual)[i])
      return std::unexpected(Error(fmt::format("SHA-256 mismatch for {}: expected {}, got {}", name, want, *actual)));
  }
  return {};
}

std::expected<void, Error> verify_sha256(const fs::path& file, std::string_view expected) {
  return verify_sha256(file, expected, display_name(file));
}

}  // namespace orvek::models
