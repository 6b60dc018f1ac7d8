// The dispatcher's fence around handlers and its agreement with the shared
// action table.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include <orvek/protocol/actions.h>

#include "dispatcher.h"
#include "dispatcher_internal.h"

namespace zorvin {
namespace {

TEST(Dispatcher, FenceTurnsEscapingExceptionsIntoInternalErrors) {
  struct Case {
    const char* name;
    std::function<HandlerResult()> handler;
    std::string message;
  };
  const Case cases[] = {
      {"json type error", [] { return HandlerResult(Json(7).get<std::string>()); },
       "[json.exception.type_error.302] type must be string, but is number"},
      {"allocation failure", []() -> HandlerResult { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"text with bad bytes", []() -> HandlerResult { throw std::runtime_error("bad \xFF\xE2\x82 text"); },
       "bad \uFFFD\uFFFD text"},
      {"not a std::exception", []() -> HandlerResult { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const HandlerResult r = detail::fenced(c.handler);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "INTERNAL_ERROR");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(err, "zorvin: handler failed: " + c.message + "\n");
  }
  // A handler that returns passes through untouched, failures included.
  EXPECT_EQ(*detail::fenced([] { return HandlerResult(Json{{"a", 1}}); }), (Json{{"a", 1}}));
  EXPECT_EQ(detail::fenced([]() -> HandlerResult { return handler_error("EMPTY_INPUT", "y"); }).error().code,
            "EMPTY_INPUT");
}

TEST(Dispatcher, ServesEveryNameOfTheSharedTableAndNoOther) {
  Dispatcher d(SidecarConfig::from_env());
  for (const auto& a : orvek::protocol::all_actions()) {
    // Only the answers that load nothing and touch no file are asked for here;
    // the switch over every action is checked by the compiler.
    const bool cheap = a.capability == orvek::protocol::Capability::Core ||
                       a.capability == orvek::protocol::Capability::Deferred || a.name.ends_with("_info") ||
                       a.name.ends_with("_health");
    if (!cheap || a.name == "reload_config") continue;
    const auto r = d.dispatch("1", a.name, nullptr);
    if (a.capability == orvek::protocol::Capability::Deferred) {
      ASSERT_TRUE(r.error.has_value()) << a.name;
      EXPECT_EQ(r.error->code, "NOT_IMPLEMENTED") << a.name;
    } else {
      EXPECT_TRUE(r.success) << a.name;
    }
  }
  const auto unknown = d.dispatch("2", "Ping", nullptr);
  ASSERT_TRUE(unknown.error.has_value());
  EXPECT_EQ(unknown.error->code, "UNKNOWN_ACTION");
  EXPECT_EQ(unknown.error->message, "Unknown action: Ping");
  // One row per Action value, each found again by its own name (no name twice).
  const auto table = orvek::protocol::all_actions();
  ASSERT_EQ(table.size(), orvek::protocol::kActionCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const orvek::protocol::ActionInfo* found = orvek::protocol::find_action(table[i].name);
    ASSERT_NE(found, nullptr) << table[i].name;
    EXPECT_EQ(static_cast<std::size_t>(found->action), i) << table[i].name;
  }
}

}  // namespace
}  // namespace zorvin
