// The engine request gateway: the error enrichment rules, routing by the
// [zorvin] settings, start errors unchanged, the zorvin manager's copy
// refreshed before a native request, and real zorvin replies (a failure it
// reports is a reply, not an error).
#include <gtest/gtest.h>

#include <cstdlib>

#include "gateway.h"
#include "sidecar/manager.h"

namespace orvek::commands {
namespace {

TEST(EnrichIpcError, Rules) {
  const std::string block = "python exited\n--- worker stderr ---\nTraceback";
  struct Case {
    const char* error;
    std::optional<std::string> last;
    std::string expected;
  };
  const Case cases[] = {
      // The request error carries a block already: unchanged, even with a newer one.
      {"IPC request 1 timed out after 30s\n--- worker stderr ---\nold", block,
       "IPC request 1 timed out after 30s\n--- worker stderr ---\nold"},
      {"IPC request 1 timed out after 30s", std::nullopt, "IPC request 1 timed out after 30s"},
      {"IPC request 1 timed out after 30s", std::string(), "IPC request 1 timed out after 30s"},
      // Time-out and a last error with a block: both, line by line.
      {"IPC request 1 timed out after 30s", block, "IPC request 1 timed out after 30s\n" + block},
      // The exit text names the worker: the last error alone.
      {"python worker exited unexpectedly", block, block},
      {"sidecar worker exited unexpectedly", block, block},
      // No block: the longer text wins, the request error on a tie.
      {"short", std::string("a longer last error"), "a longer last error"},
      {"same!", std::string("12345"), "same!"},
      {"a much longer request error", std::string("last"), "a much longer request error"},
  };
  for (const Case& c : cases) EXPECT_EQ(enrich_ipc_error(c.error, c.last), c.expected) << c.error;
}

// A manager that cannot start its worker.
struct RefusingManager {
  config::AppConfig config;
  std::optional<std::string> last_error;
  std::string start_error;
  int starts = 0;
  runtime::Task<std::expected<std::shared_ptr<worker::WorkerClient>, std::string>> ensure_started() {
    ++starts;
    co_return std::unexpected(start_error);
  }
};

class GatewayTest : public ::testing::Test {
 protected:
  runtime::Runtime rt_{2};
  Shared<RefusingManager> python_ = std::make_shared<runtime::Locked<RefusingManager>>();
  Shared<RefusingManager> native_ = std::make_shared<runtime::Locked<RefusingManager>>();
  Shared<config::AppConfig> config_ = std::make_shared<runtime::Locked<config::AppConfig>>();

  void SetUp() override {
    rt_.block_on([this]() -> runtime::Task<void> {
      (co_await python_->lock())->start_error = "python worker is not running: engine not found";
      auto n = co_await native_->lock();
      n->start_error = "zorvin binary not found";
      n->last_error = "old failure\n--- worker stderr ---\nx";  // never attached to a start error
    }());
  }
  worker::Reply route(std::string action) {
    return rt_.block_on(route_ipc<RefusingManager, RefusingManager>(python_, native_, config_, std::move(action),
                                                                    worker::Json::object(), worker::kDefaultTimeout));
  }
  int starts(Shared<RefusingManager>& m) {
    return rt_.block_on([&]() -> runtime::Task<int> { co_return (co_await m->lock())->starts; }());
  }
};

TEST_F(GatewayTest, RoutesByTheZorvinSection) {
  // Defaults: every capability native.
  auto r = route("chunk_document");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "zorvin binary not found");
  rt_.block_on([this]() -> runtime::Task<void> {
    auto c = co_await config_->lock();
    c->zorvin.gliner = config::SidecarBackend::Python;
  }());
  r = route("gliner_detect");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "python worker is not running: engine not found");
  EXPECT_FALSE(route("chunk_info"));
  EXPECT_EQ(starts(python_), 1);
  EXPECT_EQ(starts(native_), 2);

  // Disabled: everything, info and health included, goes to the Python engine.
  rt_.block_on([this]() -> runtime::Task<void> { (co_await config_->lock())->zorvin.enabled = false; }());
  for (const char* action : {"chunk_info", "fusion_health", "masking_apply", "slm_detect"}) EXPECT_FALSE(route(action));
  EXPECT_EQ(starts(python_), 5);
  EXPECT_EQ(starts(native_), 2);
}

TEST_F(GatewayTest, NativeRouteRefreshesTheManagersCopyOnly) {
  rt_.block_on([this]() -> runtime::Task<void> { (co_await config_->lock())->app.environment = "changed"; }());
  EXPECT_FALSE(route("fusion_merge"));
  rt_.block_on([this]() -> runtime::Task<void> {
    EXPECT_EQ((co_await native_->lock())->config.app.environment, "changed");
    EXPECT_EQ((co_await python_->lock())->config.app.environment, "development");
  }());
  EXPECT_FALSE(rt_.block_on(ipc_call<RefusingManager>(python_, "cleanup_temps", worker::Json::object())));
  rt_.block_on([this]() -> runtime::Task<void> {
    EXPECT_EQ((co_await python_->lock())->config.app.environment, "development");
  }());
}

// Arrays nested `levels` deep in the payload's member "x".
worker::Json nested_payload(int levels) {
  worker::Json inner = worker::Json::array();
  for (int i = 1; i < levels; ++i) inner = worker::Json::array({std::move(inner)});
  return worker::Json{{"x", std::move(inner)}};
}

// A payload deeper than a worker reads is refused for its call, not sent to
// be refused under an id no one waits for.
TEST_F(GatewayTest, PayloadsDeeperThanAWorkerReadsAreRefusedBeforeSending) {
  auto send = [this](int levels) {
    return rt_.block_on(route_ipc<RefusingManager, RefusingManager>(python_, native_, config_, "chunk_document",
                                                                    nested_payload(levels), worker::kDefaultTimeout));
  };
  auto at_limit = send(125);  // payload object + 125 arrays + the request line = 127
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error(), "zorvin binary not found");
  EXPECT_EQ(starts(native_), 1);
  for (int levels : {126, 5000}) {
    auto deep = send(levels);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "request payload nested deeper than 127 levels");
  }
  EXPECT_EQ(starts(native_), 1);
  EXPECT_FALSE(rt_.block_on(ipc_call<RefusingManager>(python_, "cleanup_temps", nested_payload(126))));
  EXPECT_EQ(starts(python_), 0);
}

TEST(GatewayZorvin, RepliesWhateverTheirSuccess) {
  runtime::Runtime rt(2);
  config::AppConfig cfg;
  auto native = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(cfg);
  auto python = std::make_shared<runtime::Locked<RefusingManager>>();
  auto config = std::make_shared<runtime::Locked<config::AppConfig>>(cfg);
  if (!sidecar::locate_sidecar_binary(cfg)) GTEST_SKIP() << "zorvin is not built";
  auto ok = rt.block_on(route_ipc<RefusingManager, sidecar::NativeSidecarManager>(
      python, native, config, "chunk_info", worker::Json::object(), worker::kDefaultTimeout));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->success);
  auto refused = rt.block_on(route_ipc<RefusingManager, sidecar::NativeSidecarManager>(
      python, native, config, "chunk_document", worker::Json{{"document_id", 5}}, 5));
  ASSERT_TRUE(refused) << refused.error();  // a failure the worker reports is a reply
  EXPECT_FALSE(refused->success);
  ASSERT_TRUE(refused->error);
  EXPECT_FALSE(refused->error->code.empty());
  // The deepest payload the desktop sends is one zorvin reads and answers.
  auto deepest = rt.block_on(route_ipc<RefusingManager, sidecar::NativeSidecarManager>(
      python, native, config, "chunk_document", nested_payload(125), 5));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_FALSE(deepest->success);
  rt.block_on([&]() -> runtime::Task<void> {
    auto m = co_await native->lock();
    m->client.reset();
    m->child.reset();  // killed when dropped
  }());
}

}  // namespace
}  // namespace orvek::commands
