// The router: exact name matching, decoding before the body, one answer per
// call, calls running side by side, and the awaitable dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "recording_app.h"

namespace orvek::commands {
namespace {

using testing::Answers;
using testing::RecordingApp;

// Dispatches commands by name on a two-thread pool and gathers their answers through tagged
// callbacks. A test makes its calls, waits for the number of answers it expects, then checks them
// by tag, because completion order is not fixed. The router is built from the pool's executor and
// the recording application, so both are declared before it.
class RouterTest : public ::testing::Test {
 protected:
  asio::thread_pool pool_{2};
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  Router router_{pool_.get_executor(), std::make_shared<AppState>(), app_};
};

TEST_F(RouterTest, NamesMatchExactly) {
  Answers answers;
  for (const char* name : {"Chunk_info", "chunk_info ", " chunk_info", "chunk", "chunk_infox", ""})
    EXPECT_FALSE(router_.dispatch(name, nlohmann::json::object(), answers.reply_into(name))) << name;
  EXPECT_EQ(not_found_text("Chunk_info"), "Command Chunk_info not found");
  EXPECT_TRUE(router_.dispatch("chunk_info", nlohmann::json::object(), answers.reply_into("ok")));
  // Only the last call was accepted. A single answer here also shows that no refused name had used
  // its callback by then.
  EXPECT_EQ(answers.wait(1).size(), 1u);
}

TEST_F(RouterTest, DecodingFailsBeforeTheBody) {
  Answers answers;
  ASSERT_TRUE(router_.dispatch("chunk_document", nlohmann::json::object(), answers.reply_into("a")));
  ASSERT_TRUE(
      router_.dispatch("set_regex_rule_enabled", {{"ruleId", "r"}, {"enabled", "true"}}, answers.reply_into("b")));
  auto got = answers.wait(2);
  ASSERT_EQ(got.size(), 2u);
  // The two calls may finish in either order, so the tag picks the expected text, not the
  // position.
  for (auto& [tag, a] : got) {
    EXPECT_FALSE(a.ok);
    if (tag == "a")
      EXPECT_EQ(
          a.json,
          R"("invalid args `documentId` for command `chunk_document`: command chunk_document missing required key documentId")");
    else
      EXPECT_EQ(
          a.json,
          R"("invalid args `enabled` for command `set_regex_rule_enabled`: invalid type: string \"true\", expected a boolean")");
  }
}

TEST_F(RouterTest, EveryCommandHasItsBody) {
  // The router calls a row's body without a check: the table refuses a row
  // without one at its first look.
  for (const CommandEntry& e : command_table()) EXPECT_NE(e.body, nullptr) << e.name;
}

TEST_F(RouterTest, ManyCallsEachAnswerOnce) {
  Answers answers;
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i)
    ASSERT_TRUE(router_.dispatch("python_status", nlohmann::json::object(), answers.reply_into(std::to_string(i))));
  auto got = answers.wait(kCalls);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCalls));
  // The count alone would miss one call answering twice while another stays silent. That still
  // gives 200 answers but only 199 distinct tags.
  std::set<std::string> tags;
  for (auto& [tag, a] : got) tags.insert(tag);
  EXPECT_EQ(tags.size(), static_cast<std::size_t>(kCalls));
}

TEST_F(RouterTest, AwaitableDialogResumesWithTheChoice) {
  app_->choice_ = {"/home/u/a.pdf", "/home/u/b.txt"};
  std::promise<std::vector<std::string>> done;
  asio::co_spawn(
      pool_,
      [&]() -> asio::awaitable<void> {
        OpenDialogOptions opts;
        opts.multiple = true;
        opts.filters = {{"Documents", {"pdf", "txt"}}};
        // RecordingApp delivers the choice before its open_dialog returns, so this covers a dialog
        // that is answered at once.
        done.set_value(co_await open_dialog(*app_, std::move(opts)));
      },
      asio::detached);
  auto fut = done.get_future();
  // A bounded wait turns a coroutine that never resumes into a failure, where get() alone would
  // hang the run.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fut.get(), app_->choice_);
  ASSERT_EQ(app_->dialogs().size(), 1u);
  EXPECT_TRUE(app_->dialogs()[0].multiple);
  EXPECT_EQ(app_->dialogs()[0].filters[0].name, "Documents");
}

}  // namespace
}  // namespace orvek::commands
