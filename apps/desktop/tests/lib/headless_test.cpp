// The command-line runner: one answer line per request, events as lines,
// bad lines answered, every answer awaited at end of input.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <map>
#include <sstream>

#include "lib/headless.h"

namespace orvek::lib {
namespace {

// Runs the request loop inside the test process: a `Router` on a two-thread pool answers lines
// from a string stream, and `line_app` writes events to the same output stream. `serve_lines` has
// to return before that stream is read, since the pool threads may still be answering until then.
// Answers can come in any order, so the tests index them by id instead of by position. The last
// test needs no router and checks the app object alone.
std::vector<nlohmann::json> lines_of(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(Headless, AnswersEveryLine) {
  asio::thread_pool pool(2);
  std::ostringstream out;
  auto app = line_app(out, {});
  auto state = std::make_shared<commands::AppState>();
  commands::Router router(pool.get_executor(), state, app);
  // Five lines go in, but the second is empty and gets no answer, which leaves the four counted
  // below.
  std::istringstream in(R"({"id":"1","command":"chunk_document","args":{}})"
                        "\n\n"
                        R"({"id":"2","command":"nope"})"
                        "\n"
                        R"(not json)"
                        "\n"
                        R"({"id":"3","command":"python_status","args":{}})"
                        "\n");
  EXPECT_EQ(serve_lines(router, in, out), 0);
  auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 4u) << out.str();
  std::map<std::string, nlohmann::json> by_id;
  // A line that is not JSON yields no id, so its answer carries a null one and is filed under
  // "null".
  for (auto& l : lines) by_id[l["id"].is_null() ? "null" : l["id"].get<std::string>()] = l;
  EXPECT_EQ(by_id["1"]["ok"], false);
  EXPECT_EQ(
      by_id["1"]["error"],
      "invalid args `documentId` for command `chunk_document`: command chunk_document missing required key documentId");
  EXPECT_EQ(by_id["2"]["error"], "Command nope not found");
  EXPECT_EQ(by_id["null"]["ok"], false);
  EXPECT_TRUE(by_id["3"].contains("error"));
}

// Lines a value cannot be built from are still answered for their id, and
// the line after them is served.
TEST(Headless, DeepOrBrokenLinesAreAnsweredForTheirId) {
  asio::thread_pool pool(2);
  std::ostringstream out;
  auto app = line_app(out, {});
  auto state = std::make_shared<commands::AppState>();
  commands::Router router(pool.get_executor(), state, app);
  const std::string deep(100000, '[');
  std::istringstream in(
      R"({"id":"deep","command":"chunk_document","args":{"ignored":)" + deep + std::string(100000, ']') + "}}\n" +
      R"({"command":"nope","args":{"x":)" + deep + std::string(100000, ']') + R"(},"id":"deep-last"})" + "\n" +
      R"({"id":"lone","command":"chunk_document","args":{"text":"a\ud800b"}})" + "\n" +
      // Findings handed on as their text are checked all the same.
      R"({"id":"lone-finding","command":"masking_export","args":{"entities":["a\ud800b"]}})" + "\n" +
      R"({"id":"cut-finding","command":"masking_export","args":{"entities":[1,]}})" + "\n" +
      R"({"command":"masking_export","args":{"entities":)" + std::string(126, '[') + std::string(126, ']') +
      R"(},"id":"deep-finding"})" + "\n" + R"({"id":"next","command":"nope"})" + "\n");
  EXPECT_EQ(serve_lines(router, in, out), 0);
  std::map<std::string, nlohmann::json> by_id;
  for (auto& l : lines_of(out.str())) by_id[l["id"].is_null() ? "null" : l["id"].get<std::string>()] = l;
  // Seven distinct ids for seven lines also rules out an answer that lost its id. The message is
  // cut to 500 characters in case the long input is echoed.
  ASSERT_EQ(by_id.size(), 7u) << out.str().substr(0, 500);
  EXPECT_EQ(by_id["deep"]["error"], "invalid request line: nested deeper than 127 levels");
  EXPECT_EQ(by_id["deep-last"]["error"], "invalid request line: nested deeper than 127 levels");
  EXPECT_EQ(by_id["lone"]["ok"], false);
  EXPECT_EQ(by_id["lone"]["error"], "invalid request line: expected {\"id\", \"command\", \"args\"}");
  for (const char* id : {"lone-finding", "cut-finding"})
    EXPECT_EQ(by_id[id]["error"], "invalid request line: expected {\"id\", \"command\", \"args\"}") << id;
  EXPECT_EQ(by_id["deep-finding"]["error"], "invalid request line: nested deeper than 127 levels");
  EXPECT_EQ(by_id["next"]["error"], "Command nope not found");
}

TEST(Headless, EventsAndCancelledDialogs) {
  std::ostringstream out;
  auto app = line_app(out, {});
  // The output is compared straight after the call, so `emit` must have written the whole line,
  // newline included, before it returns.
  app->emit("document_loading", nlohmann::ordered_json{{"progress", 5}, {"stage", "loading"}});
  EXPECT_EQ(out.str(), "{\"event\":\"document_loading\",\"payload\":{\"progress\":5,\"stage\":\"loading\"}}\n");
  // Starts non-empty so that an empty list afterwards proves the callback ran, and ran before
  // `open_dialog` returned.
  std::vector<std::string> chosen{"x"};
  app->open_dialog({}, [&](std::vector<std::string> p) { chosen = std::move(p); });
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
}  // namespace orvek::lib
