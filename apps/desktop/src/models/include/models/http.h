// A blocking HTTP GET over libcurl with the body streamed to a callback, for
// the model downloads and the engine installer.
//
//   HttpClient::Options opt;                 // user agent "ORVEK/<release>", no time-out
//   opt.timeout_seconds = 3600;
//   auto client = HttpClient::create(opt);
//   auto head = client->get(url, {}, [&](const HttpHead& h) { return h.ok(); },
//                           [&](std::string_view chunk) { return sink(chunk); });
//
// Redirects are followed (up to 10; the 11th fails with "too many
// redirects") only to https addresses, or to one of
// the plain-http origins of provision_settings(); any other target fails
// with "redirect to a non-https address refused: {address}". Only http and
// https are spoken. With `hub_token` set, a hop to https on the public model
// hub's host carries "Authorization: Bearer <token>" when a token is found;
// no other hop ever does. Trusted roots: the system store, or the settings'
// PEM file. The cancel flag is polled during the transfer. Every hop has the
// settings' connect time-out and stall limit (30 s; under 1 KiB/s for 60 s):
// whenever the last 60 s moved less than 60 KiB (a sliding window), the
// transfer ends, as Transport before the head and Body after it, with the
// message "stalled: under 1 KiB/s for 60 s".
// One client serves one thread at a time. Tested through
// tests/models/download_test.cpp and tests/install/engine_manifest_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvek/version.h>

#include "models/error.h"

namespace orvek::models {

inline constexpr std::string_view kUserAgent = "ORVEK/" ORVEK_VERSION_TEXT;

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string url;  // the address that answered, after redirects

  [[nodiscard]] bool ok() const { return status >= 200 && status <= 299; }
  // "404 Not Found"; the number alone for a code without a standard phrase.
  [[nodiscard]] std::string status_text() const;
};

struct HttpFailure {
  enum class Kind {
    Transport,  // no response head: connection, TLS, DNS, time-out, bad address
    Redirect,   // a redirect that may not be followed (its message is the whole story)
    Body,       // the head came, the body broke off or timed out
    Stopped,    // a callback asked to stop; the caller knows why
    Cancelled,  // the cancel flag was raised
  };
  Kind kind;
  std::string message;
};

class HttpClient {
 public:
  struct Options {
    std::string user_agent = std::string(kUserAgent);
    long timeout_seconds = 0;  // whole request, redirects included; 0: none
    bool hub_token = false;
    const std::atomic<bool>* cancel = nullptr;
  };

  // Called once with the final response's head; false skips the body.
  using HeadFn = std::function<bool(const HttpHead&)>;
  // Called for every body chunk in order; false stops the transfer.
  using ChunkFn = std::function<bool(std::string_view)>;

  // Fails with the library's text when no handle can be made.
  [[nodiscard]] static std::expected<HttpClient, Error> create(Options options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url` with `headers` ("Name: value") added to every hop. Returns the
  // head of the final response when its body (if wanted) was read whole.
  [[nodiscard]] std::expected<HttpHead, HttpFailure> get(const std::string& url,
                                                         const std::vector<std::string>& headers, const HeadFn& on_head,
                                                         const ChunkFn& on_chunk);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A failed transfer as provisioning reports it: `what` (the step that
// failed, as the user sees it) followed by the transfer's own cause, which
// also stays the root cause of the chain.
//   transfer_error("download stream error", failure).message()
//     == "download stream error: stalled: under 1 KiB/s for 60 s"
[[nodiscard]] Error transfer_error(std::string_view what, const HttpFailure& failure);

// The standard reason phrase of an HTTP status, or empty.
[[nodiscard]] std::string_view reason_phrase(long status);

// True when a redirect to `url` may be followed: https, or a configured
// plain-http origin.
[[nodiscard]] bool redirect_allowed(std::string_view url);

// True when `url` is https on the host of the model hub's base address.
[[nodiscard]] bool is_model_hub_https(std::string_view url);

}  // namespace orvek::models
