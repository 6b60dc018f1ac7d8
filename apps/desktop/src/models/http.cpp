// Blocking HTTP GET over libcurl with our redirect and token rules.
// Tested through tests/models/download_test.cpp and tests/install/engine_manifest_test.cpp.
#include "models/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "models/settings.h"
#include "models/util.h"
#include "utils/hf_token.h"

namespace orvek::models {
namespace {

constexpr int kMaxRedirects = 10;

void global_init() {
  // curl's global set-up must run once per process; call_once also makes a second thread wait
  // until the first has finished it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme, host, port;
};

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// curl allocates the text it hands out, so it is copied and released with curl_free. A part that
// is absent comes back as an empty string.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// Splits an address into the parts that origins are compared by. Scheme and host are lower-cased
// because the comparisons are exact, and a port left out is filled with the scheme's default, so
// an https address with ":443" equals the same one without it. Text without a scheme, the empty
// string included, does not parse and gives nullopt.
std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts p{url_part(u.get(), CURLUPART_SCHEME), orvek::text::ascii_lower(url_part(u.get(), CURLUPART_HOST)),
             url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  p.scheme = orvek::text::ascii_lower(p.scheme);
  return p;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one hop, shared with the callbacks.
struct Hop {
  CURL* curl = nullptr;
  const HttpClient::HeadFn* on_head = nullptr;
  const HttpClient::ChunkFn* on_chunk = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::string url;
  bool redirect = false;   // this hop answered with a redirect; its body is skipped
  bool location = false;   // the current header block names a Location
  bool head_seen = false;  // the final head was handed over
  bool want_body = true;
  bool stopped = false;  // a callback said stop
  HttpHead head;
  // Stall watch over a sliding window: samples of the bytes received, the
  // first one the newest taken at least a window ago.
  long stall_rate = 0;
  // Zero or less turns the stall watch off.
  long stall_seconds = 0;
  struct Sample {
    std::chrono::steady_clock::time_point at;
    curl_off_t bytes;
  };
  std::deque<Sample> samples;
  bool stalled = false;
};

// Samples are kept this far apart (a sixtieth of the window, at least 10 ms),
// so the window slides in small steps and holds few of them.
std::chrono::steady_clock::duration sample_step(long window_seconds) {
  // A 60 s window gives 60000 ms / 60 = one sample a second, so about 60 are held.
  return std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(window_seconds * 1000) / 60,
                                                       std::chrono::milliseconds(10));
}

// Whole multiples of 1024 are shown in KiB: 1024 gives "1 KiB/s", 1500 gives "1500 B/s".
std::string stall_text(long rate, long seconds) {
  const std::string speed = rate % 1024 == 0 ? fmt::format("{} KiB/s", rate / 1024) : fmt::format("{} B/s", rate);
  return fmt::format("stalled: under {} for {} s", speed, seconds);
}

// curl calls this once per header line, for each block of a hop, interim ones included. The flags
// gathered from the lines are judged at the blank line that ends the block. Returning anything but
// the line's length makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    hop->location = false;  // a new header block
    return len;
  }
  if (line.size() > 9 && orvek::text::ascii_iequals(line.substr(0, 9), "location:")) {
    hop->location = true;
    return len;
  }
  if (line != "\r\n" && line != "\n") return len;  // otherwise only the end of a block matters
  long status = 0;
  curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return len;  // an interim block (100 Continue)
  // Both conditions are needed: a 3xx without a Location, such as 304, cannot be followed and is
  // handed over as the final head.
  if (status >= 300 && status < 400 && hop->location) {
    hop->redirect = true;
    return len;
  }
  hop->head.status = status;
  hop->head.url = hop->url;
  // curl reports -1 for an unknown length; content_length then stays unset, which keeps it
  // distinct from a real length of 0.
  curl_off_t cl = -1;
  curl_easy_getinfo(hop->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  if (cl >= 0) hop->head.content_length = static_cast<std::uint64_t>(cl);
  hop->head_seen = true;
  hop->want_body = (*hop->on_head)(hop->head);
  if (!hop->want_body) {
    // curl will report the short return as a write error, so this flag is what tells get() that
    // the stop was wanted.
    hop->stopped = true;
    return 0;  // ends the transfer before the body
  }
  return len;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t len = size * n;
  // A redirect's body is swallowed rather than refused: claiming the full length lets the hop end
  // with CURLE_OK, which get() needs before it follows the redirect.
  if (hop->redirect || !hop->head_seen) return len;
  if (!(*hop->on_chunk)(std::string_view(data, len))) {
    hop->stopped = true;
    return 0;
  }
  return len;
}

// Called about once a second even when nothing arrives, so a silent peer
// is noticed too.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  // Relaxed order is enough, as only the flag's own value matters. A non-zero return ends the
  // transfer with CURLE_ABORTED_BY_CALLBACK, for a cancel and a stall alike; `stalled` tells them
  // apart.
  if (hop->cancel && hop->cancel->load(std::memory_order_relaxed)) return 1;
  if (hop->stall_seconds <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  const auto window = std::chrono::seconds(hop->stall_seconds);
  auto& samples = hop->samples;
  if (samples.empty() || now - samples.back().at >= sample_step(hop->stall_seconds)) samples.push_back({now, received});
  // Keep as the first sample the newest one a whole window old.
  while (samples.size() > 1 && now - samples[1].at >= window) samples.pop_front();
  if (now - samples.front().at < window) return 0;  // less than a window since the hop began
  // `received` counts from the hop's start, so the difference is what came since the first sample.
  // At 1024 B/s over 60 s the least allowed is 61440 bytes; exactly that many still passes. With
  // samples each second, at 61 s the one from 0 s has been popped and the count is taken from 1 s.
  if (received - samples.front().bytes < static_cast<curl_off_t>(hop->stall_rate) * hop->stall_seconds) {
    hop->stalled = true;
    return 1;
  }
  return 0;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

// The views point at string literals, so they stay valid for good. A code not listed gives an
// empty view, which status_text() turns into the bare number.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

Error transfer_error(std::string_view what, const HttpFailure& failure) {
  return Error(failure.message).with_context(fmt::format("{}: {}", what, failure.message));
}

std::string HttpHead::status_text() const {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// Any https address passes. A plain http one must match a configured base in scheme, host and
// port, while the path plays no part: a base on port 8080 does not admit the same host on port 80.
// A base that does not parse is skipped, and an address that does not parse is refused.
bool redirect_allowed(std::string_view url) {
  auto target = parse_url(url);
  if (!target) return false;
  if (target->scheme == "https") return true;
  if (target->scheme != "http") return false;
  for (const auto& base : provision_settings().plain_http_bases) {
    auto b = parse_url(base);
    if (b && same_origin(*b, *target)) return true;
  }
  return false;
}

bool is_model_hub_https(std::string_view url) {
  auto target = parse_url(url);
  auto hub = parse_url(provision_settings().model_hub_base);
  // Hosts must be equal in full, so a subdomain of the hub does not count. The test for an empty
  // host keeps two addresses without one from matching each other.
  return target && hub && target->scheme == "https" && !target->host.empty() && target->host == hub->host;
}

struct HttpClient::Impl {
  Options options;
  std::unique_ptr<CURL, CurlDeleter> curl;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here and not in the header, because unique_ptr can
// destroy an Impl only where the type is complete.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, Error> HttpClient::create(Options options) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return std::unexpected(Error("failed to build the HTTP client"));
  return HttpClient(std::move(impl));
}

// Each turn of the loop is one hop on the same curl handle. The callbacks leave their verdict in
// `hop`, and after the transfer the outcomes are tested in a fixed order: stopped, stalled,
// cancelled, other curl errors, redirect, final answer. The order matters because curl's result
// code alone cannot tell the first three apart from ordinary failures.
std::expected<HttpHead, HttpFailure> HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                                                     const HeadFn& on_head, const ChunkFn& on_chunk) {
  using Kind = HttpFailure::Kind;
  const ProvisionSettings settings = provision_settings();
  // Taken outside the loop, so the time-out covers all hops together.
  const auto started = std::chrono::steady_clock::now();
  CURL* c = impl_->curl.get();
  std::string current = url;

  for (int hop_no = 0;; ++hop_no) {
    // Clears the options of the hop before, whose pointers led to locals that are now gone. Open
    // connections survive a reset and can be reused.
    curl_easy_reset(c);
    Hop hop;
    hop.curl = c;
    hop.on_head = &on_head;
    hop.on_chunk = &on_chunk;
    hop.cancel = impl_->options.cancel;
    hop.url = current;
    hop.stall_rate = settings.stall_bytes_per_second;
    hop.stall_seconds = settings.stall_seconds;
    // A starting sample of 0 bytes makes the stall window run from here, so time spent connecting
    // or waiting for the head counts too.
    hop.samples.push_back({std::chrono::steady_clock::now(), 0});

    std::unique_ptr<curl_slist, SlistDeleter> list;
    // curl_slist_append copies the text and returns the list's head, so ownership goes out through
    // release() and back through reset(). curl does not copy the list itself; it must live until
    // the transfer is over.
    auto add = [&list](const std::string& h) { list.reset(curl_slist_append(list.release(), h.c_str())); };
    for (const auto& h : headers) add(h);
    std::string auth;
    // Decided anew from `current` on every hop, so a redirect away from the hub leaves the token
    // behind.
    if (impl_->options.hub_token && is_model_hub_https(current)) {
      if (auto token = utils::resolve_hf_token()) auth = "Authorization: Bearer " + *token;
      if (!auth.empty()) add(auth);
    }

    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself: each target has to pass redirect_allowed() and get
    // its own token decision.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which does not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    // Progress calls are off by default; without this neither the cancel flag nor the stall watch
    // would be looked at.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024L);
    // Zeroed, so an empty first character later means that curl gave no detail.
    std::array<char, CURL_ERROR_SIZE> detail{};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail.data());
    if (settings.connect_timeout_seconds > 0)
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
    if (!settings.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.extra_ca_file.c_str());
    if (impl_->options.timeout_seconds > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      // With a limit of 3600 s and 5 s spent on earlier hops, 3595000 ms are left.
      const long left = impl_->options.timeout_seconds * 1000L - static_cast<long>(spent.count());
      // To curl 0 means no limit, so a budget already used up becomes 1 ms and the hop fails
      // quickly.
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left > 1 ? left : 1L);
    }

    const CURLcode rc = curl_easy_perform(c);
    // Drop the token's copy as soon as the hop is done.
    std::fill(auth.begin(), auth.end(), '\0');

    // Comes before the test of `rc`, which holds an error here even when the caller only wanted
    // the head.
    if (hop.stopped) {
      if (!hop.want_body) return hop.head;  // the caller took the head and wanted no body
      return std::unexpected(HttpFailure{Kind::Stopped, "transfer stopped"});
    }
    if (hop.stalled)
      return std::unexpected(HttpFailure{hop.head_seen ? Kind::Body : Kind::Transport,
                                         stall_text(settings.stall_bytes_per_second, settings.stall_seconds)});
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(HttpFailure{Kind::Cancelled, "download cancelled"});
    if (rc != CURLE_OK) {
      // The library's own detail says more than its code's text: which
      // address, after how long, what the TLS check refused.
      std::string text = detail[0] != '\0' ? std::string(detail.data()) : std::string(curl_easy_strerror(rc));
      // A hop that answered with a redirect never sets head_seen, so a break in its body counts as
      // Transport.
      return std::unexpected(HttpFailure{hop.head_seen ? Kind::Body : Kind::Transport, std::move(text)});
    }
    if (hop.redirect) {
      char* location = nullptr;
      // curl gives the Location resolved against the current address, so a relative one works. The
      // text belongs to the handle and is copied before the next reset. Without one, `next` is
      // empty and is refused below.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      const std::string next = location ? location : "";
      if (!redirect_allowed(next))
        return std::unexpected(
            HttpFailure{Kind::Redirect, fmt::format("redirect to a non-https address refused: {}", next)});
      // hop_no starts at 0: the redirects of hops 0 to 9 are followed, and one from hop 10 fails.
      // The target is checked first, so a forbidden address is reported as such even there.
      if (hop_no >= kMaxRedirects) return std::unexpected(HttpFailure{Kind::Transport, "too many redirects"});
      current = next;
      continue;
    }
    if (!hop.head_seen) {
      // A response without a header block end (should not happen): hand over what curl knows.
      long status = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      hop.head.status = status;
      hop.head.url = current;
      if (!on_head(hop.head)) return hop.head;
    }
    return hop.head;
  }
}

}  // namespace orvek::models
