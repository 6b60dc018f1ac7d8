// One model file download against loopback servers: progress, ".part"
// files, statuses, broken bodies, redirects and the hub token.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "models/download.h"
#include "models/http.h"
#include "models/loopback.h"
#include "models/settings.h"
#include "models/support.h"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// One call of the context's sink, copied into strings because the sink is handed views only.
struct Event {
  std::string name, payload;
};

// Each test has its own loopback server, whose origin is listed as allowed for plain http, and a
// context whose sink records what download_url reports. The tests read events_ only after the
// download has returned.
class Download : public test::ProvisionTest {
 protected:
  void SetUp() override {
    ProvisionTest::SetUp();
    // The settings are read, changed and put back whole, so what the base fixture set up stays in
    // force. The base SetUp therefore has to run first.
    auto s = provision_settings();
    s.plain_http_bases = {http_.origin()};
    set_provision_settings(s);
    ctx_.sink = [this](std::string_view name, std::string_view payload) {
      events_.push_back({std::string(name), std::string(payload)});
    };
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(nlohmann::json::parse(e.payload)["message"].get<std::string>());
    return out;
  }
  // The same length always gives the same bytes, so a body can be made again for a comparison.
  static std::string body_of(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7919) >> 3);
    return b;
  }

  test::LoopbackServer http_;
  DownloadContext ctx_;
  std::vector<Event> events_;
};

TEST_F(Download, WritesThroughPartFileWithOneMessagePerEightMiB) {
  struct Case {
    std::size_t size;
    // Only the number of entries and the total after the slash are compared, not the exact byte
    // counts.
    std::vector<std::string> counts;  // byte-count messages expected after "Downloading x…"
  };
  const std::size_t mib = 1024 * 1024;
  // 5 MiB never reaches the first 8 MiB mark, so no count is expected. 20 MiB (20971520) passes
  // the marks at 8 MiB (8388608) and 16 MiB (16777216), which gives two.
  const Case cases[] = {
      {5 * mib, {}},
      {20 * mib, {"m.onnx: 8388608/20971520 bytes", "m.onnx: 16777216/20971520 bytes"}},
  };
  for (const auto& c : cases) {
    // Both cases share events_, the URL and the destination; clearing the events keeps the first
    // case's messages out of the second's count.
    events_.clear();
    const std::string body = body_of(c.size);
    http_.serve("/m.onnx", body);
    // The "out" folder does not exist on the first pass, so the download has to create it.
    const fs::path dest = root() / "out" / "m.onnx";
    auto r = download_url(ctx_, http_.url("/m.onnx"), dest, "m.onnx");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary text.
    EXPECT_TRUE(read_file(dest) == body);
    EXPECT_FALSE(fs::exists(root() / "out" / "m.onnx.part"));
    auto m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.front(), "Downloading m.onnx…");
    // Byte counts are exact multiples only when a chunk ends on the mark:
    // compare the count of messages and their totals.
    ASSERT_EQ(m.size() - 1, c.counts.size()) << c.size;
    // Entry 0 is the "Downloading" message, so the byte counts start at index 1.
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(m[i + 1].substr(0, 8), "m.onnx: ");
      EXPECT_NE(m[i + 1].find("/20971520 bytes"), std::string::npos) << m[i + 1];
    }
    EXPECT_EQ(events_.front().name, "models_download_progress");
    // The whole text is compared, which fixes the order of the keys as well: message before stage.
    EXPECT_EQ(events_.front().payload, R"({"message":"Downloading m.onnx…","stage":"downloading"})");
  }
  ASSERT_FALSE(http_.seen().empty());
  EXPECT_EQ(http_.seen().back().user_agent, "ORVEK/0.12.5");
}

// At 9 MiB the body passes the 8 MiB mark, so the missing count is due to the unknown length and
// not to a small size.
TEST_F(Download, BodyWithoutLengthSendsNoByteCounts) {
  const std::string body = body_of(9 * 1024 * 1024);
  http_.serve_chunked("/x.bin", body);
  auto r = download_url(ctx_, http_.url("/x.bin"), root() / "x.bin", "x.bin");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(read_file(root() / "x.bin") == body);
  EXPECT_EQ(messages(), std::vector<std::string>{"Downloading x.bin…"});
}

TEST_F(Download, FailuresAndWhatTheyLeave) {
  http_.serve("/missing", "nope", 404);
  http_.serve_cut("/cut.onnx", body_of(100000), 30000);
  http_.serve_cut("/noext", body_of(1000), 10);
  // Starting a server and closing it yields an address that is well formed but refuses
  // connections.
  auto closed = std::make_unique<test::LoopbackServer>();
  const std::string dead = closed->url("/gone.onnx");
  closed.reset();  // nothing listens there any more

  struct Case {
    std::string url;
    std::string file;
    std::string message;
    const char* part;  // left behind, or nullptr
  };
  // The refused connection and the 404 are known before anything is written and leave nothing
  // behind. The two cut transfers leave their partial file: "c.onnx" gains ".part", while
  // "weights", having no extension, becomes "weights.download.part".
  const Case cases[] = {
      {http_.url("/missing"), "a.onnx", "download HTTP 404 Not Found for " + http_.url("/missing"), nullptr},
      {http_.url("/cut.onnx"), "c.onnx", "download stream error", "c.onnx.part"},
      {http_.url("/noext"), "weights", "download stream error", "weights.download.part"},
      {dead, "d.onnx", "failed downloading " + dead, nullptr},
  };
  for (const auto& c : cases) {
    // A folder for each case lets the checks below tell "no file" from "not even the folder was
    // made".
    const fs::path dir = root() / ("f-" + c.file);
    auto r = download_url(ctx_, c.url, dir / c.file, c.file);
    ASSERT_FALSE(r.has_value()) << c.url;
    // A broken transfer's text names its cause after the step.
    const auto& chain = r.error().chain();
    // An error with a single link, such as the 404, is compared as it stands. With more links the
    // deepest cause is expected after the step's own text.
    EXPECT_EQ(r.error().message(), chain.size() > 1 ? c.message + ": " + r.error().root_cause() : c.message);
    EXPECT_FALSE(fs::exists(dir / c.file));
    if (c.part) {
      EXPECT_TRUE(fs::is_regular_file(dir / c.part)) << c.part;
    } else {
      EXPECT_FALSE(fs::exists(dir)) << "nothing written for " << c.url;
    }
  }
}

TEST_F(Download, StalledTransfersEndWithTheStallAsCause) {
  // The real limits; the test shortens the window to one second.
  const ProvisionSettings defaults;
  EXPECT_EQ(defaults.connect_timeout_seconds, 30);
  EXPECT_EQ(defaults.stall_bytes_per_second, 1024);
  EXPECT_EQ(defaults.stall_seconds, 60);
  auto s = provision_settings();
  // Only the window is shortened; the limit of 1024 bytes per second stays as it is.
  s.stall_seconds = 1;
  set_provision_settings(s);

  // The first server goes silent before the response head, so the request step fails; the second
  // does so after 1 MiB of a 10 MiB body, so the stream step fails. The cause beneath is the same.
  http_.serve_stalled("/before-head.onnx", 0, 0, /*before_head=*/true);
  http_.serve_stalled("/mid-body.onnx", 1 << 20, 10 << 20);
  // 2 KiB every 100 ms: slow, but well above the limit.
  http_.route("/trickle.onnx", [](const httplib::Request&, httplib::Response& res) {
    // Fifteen blocks at 100 ms each take about 1.5 s, longer than the one-second window, at
    // roughly 20 KiB/s. A limit on total time would end this transfer; a limit on speed must not.
    res.set_content_provider(15 * 2048, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string block(2048, 't');
      return sink.write(block.data(), block.size());
    });
  });
  struct Case {
    std::string path;
    std::string message;  // empty: the download succeeds
  };
  // All three write to s.onnx, so the case that succeeds has to come last: the earlier ones check
  // that the file is absent.
  const Case cases[] = {
      {"/before-head.onnx", "failed downloading " + http_.url("/before-head.onnx")},
      {"/mid-body.onnx", "download stream error"},
      {"/trickle.onnx", ""},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = download_url(ctx_, http_.url(c.path), root() / "s.onnx", "s.onnx");
    // Loose enough for a busy machine, yet far below the default window of 60 s, so it shows that
    // the shortened one was used.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.path;
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error().message();
      EXPECT_EQ(fs::file_size(root() / "s.onnx"), 15u * 2048u);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.path;
    // Two links: the step's text with the cause appended, then the cause alone.
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{c.message + ": stalled: under 1 KiB/s for 1 s",
                                                           "stalled: under 1 KiB/s for 1 s"}))
        << c.path;
    EXPECT_FALSE(fs::exists(root() / "s.onnx"));
  }
}

// The stall window slides: a transfer that moved plenty and then stops ends
// one window after its last byte, not at the end of a fixed window that
// began before it.
TEST_F(Download, AStallAfterMuchDataEndsOneWindowAfterTheLastByte) {
  // Long enough to tell "one window after the last byte" from "one window after the start", with
  // room for the tolerances below.
  constexpr long kWindow = 4;
  auto s = provision_settings();
  s.stall_seconds = kWindow;
  set_provision_settings(s);
  http_.serve_stalled("/after-10-mib.onnx", 10u << 20, 20u << 20);
  // Uses the client directly instead of download_url, because the test needs the moment at which
  // each chunk arrives.
  auto client = HttpClient::create({});
  ASSERT_TRUE(client);
  std::size_t received = 0;
  auto last_byte = std::chrono::steady_clock::now();
  auto r = client->get(
      http_.url("/after-10-mib.onnx"), {}, [](const HttpHead& h) { return h.ok(); },
      [&](std::string_view chunk) {
        // Each chunk moves last_byte forward; returning true keeps the transfer going.
        received += chunk.size();
        last_byte = std::chrono::steady_clock::now();
        return true;
      });
  // Taken before the server is released, so it measures only how long the client itself waited.
  const auto after_last = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_byte).count();
  http_.release();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailure::Kind::Body);
  EXPECT_EQ(r.error().message, "stalled: under 1 KiB/s for 4 s");
  // The whole 10 MiB came through, so the stall was found after the data and not in the middle of
  // it.
  EXPECT_EQ(received, 10u << 20);
  // A window, plus the second the transfer library may take between its
  // checks when nothing comes (at the real 60 s: well within 65 s).
  EXPECT_GE(after_last, kWindow - 0.5);
  // With a window of 4 s the accepted range is 3.5 s up to 5.5 s.
  EXPECT_LT(after_last, kWindow + 1.5);
}

TEST_F(Download, TenRedirectsAreFollowedAndTheEleventhRefused) {
  http_.serve("/end", "payload");
  // Builds hop0 → hop1 → … → hop10 → /end. Starting at hop1 takes ten redirects to reach the file;
  // starting at hop0 takes eleven.
  for (int i = 0; i < 11; ++i)
    http_.redirect("/hop" + std::to_string(i), http_.url(i == 10 ? "/end" : "/hop" + std::to_string(i + 1)));
  auto ten = download_url(ctx_, http_.url("/hop1"), root() / "ten.bin", "ten");
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  EXPECT_EQ(read_file(root() / "ten.bin"), "payload");
  auto eleven = download_url(ctx_, http_.url("/hop0"), root() / "eleven.bin", "eleven");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().root_cause(), "too many redirects");
  EXPECT_FALSE(fs::exists(root() / "eleven.bin"));
}

TEST_F(Download, RedirectsOnlyToHttpsOrTheConfiguredPlainOrigin) {
  const std::string body = "payload";
  http_.serve("/real", body);
  http_.redirect("/same-origin", http_.url("/real"));
  // The same server on the same port, but under a name that is not in the configured list, so the
  // origin counts as another one.
  const std::string elsewhere = "http://localhost:" + std::to_string(http_.port()) + "/real";
  http_.redirect("/to-other-http", elsewhere, 301);
  http_.redirect("/to-file", "file:///etc/passwd");

  auto same = download_url(ctx_, http_.url("/same-origin"), root() / "a.bin", "a");
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(read_file(root() / "a.bin"), body);

  auto r = download_url(ctx_, http_.url("/to-other-http"), root() / "b.bin", "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "redirect to a non-https address refused: " + elsewhere);
  r = download_url(ctx_, http_.url("/to-file"), root() / "c.bin", "c");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "redirect to a non-https address refused: file:///etc/passwd");
  EXPECT_FALSE(fs::exists(root() / "b.bin"));
}

TEST_F(Download, CancelFlagStopsTheTransfer) {
  // Set before the transfer begins, so the outcome does not depend on timing. The context keeps
  // only a pointer, so the flag has to outlive the download.
  std::atomic<bool> cancel{true};
  ctx_.cancel = &cancel;
  http_.serve("/big", body_of(1 << 20));
  auto r = download_url(ctx_, http_.url("/big"), root() / "big.bin", "big");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "download cancelled");
  EXPECT_FALSE(fs::exists(root() / "big.bin"));
}

TEST_F(Download, HubTokenGoesOnlyToHttpsOnTheHubsHost) {
  const auto pki = test::TestPki::create(root());
  test::LoopbackServer https(&pki);
  auto s = provision_settings();
  // The hub is now the TLS server, trusted through the extra authority file, while http_ stays the
  // allowed plain origin. Only an address that matches the hub in both scheme and host may receive
  // the token.
  s.model_hub_base = https.origin();
  s.extra_ca_file = pki.ca_pem.string();
  set_provision_settings(s);
  // The surrounding spaces must be gone from the header: "Bearer secret-token" is expected.
  set_env("HF_TOKEN", " secret-token ");

  https.serve("/repo/resolve/main/f.gguf", "gguf");
  https.redirect("/bounce", "https://localhost:" + std::to_string(https.port()) + "/plain");
  https.serve("/plain", "plain");
  http_.serve("/plain", "plain");

  struct Case {
    std::string url;
    bool token;
  };
  // The two false cases carry the hub's host or origin in their query, so looking for it anywhere
  // in the address would wrongly send the token.
  const Case cases[] = {
      {hf_resolve_url("/repo/", "/f.gguf"), true},
      // The same server under another host name, with the hub's host in the query.
      {"https://localhost:" + std::to_string(https.port()) + "/plain?h=127.0.0.1", false},
      // Plain http on the hub's host itself.
      {http_.url("/plain") + "?host=" + https.origin(), false},
  };
  for (const auto& c : cases) {
    auto r = download_url(ctx_, c.url, root() / "t.bin", "t");
    ASSERT_TRUE(r.has_value()) << c.url << ": " << r.error().message();
  }
  auto seen_https = https.seen();
  auto seen_http = http_.seen();
  // The first two cases reach the TLS server and the third the plain one, in the order of the
  // table.
  ASSERT_EQ(seen_https.size(), 2u);
  EXPECT_EQ(seen_https[0].authorization, "Bearer secret-token");
  EXPECT_EQ(seen_https[1].authorization, "");
  ASSERT_EQ(seen_http.size(), 1u);
  EXPECT_EQ(seen_http[0].authorization, "");

  // A redirect from the hub to another host does not carry the token along.
  ASSERT_TRUE(download_url(ctx_, https.url("/bounce"), root() / "u.bin", "u").has_value());
  seen_https = https.seen();
  // The two requests from the table, then the bounce at index 2 with the token and its target at
  // index 3 without.
  ASSERT_EQ(seen_https.size(), 4u);
  EXPECT_EQ(seen_https[2].authorization, "Bearer secret-token");
  EXPECT_EQ(seen_https[3].path, "/plain");
  EXPECT_EQ(seen_https[3].authorization, "");

  // Without the test authority the same server is refused.
  s.extra_ca_file.clear();
  set_provision_settings(s);
  auto r = download_url(ctx_, https.url("/plain"), root() / "v.bin", "v");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed downloading " + https.url("/plain") + ": "))
      << r.error().message();
  EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();  // why: TLS
}

TEST(HubUrl, ResolveAddress) {
  // This test has no fixture, so it starts from default settings and has to reset them itself at
  // the end.
  set_provision_settings([] {
    ProvisionSettings s;
    s.model_hub_base = "https://hub.test";
    return s;
  }());
  // Repeated slashes at the ends of either part are dropped and single ones put between the
  // pieces; the slash inside "owner/repo" stays.
  EXPECT_EQ(hf_resolve_url("//owner/repo//", "//dir/f.gguf"), "https://hub.test/owner/repo/resolve/main/dir/f.gguf");
  reset_provision_settings();
}

}  // namespace
}  // namespace orvek::models
