// The quick JSON reader against nlohmann's parser: whatever it reads, or
// stops on, nlohmann shows the handler the same events; what it declines
// is left to nlohmann, and plain protocol lines are never declined.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvek/protocol/json_events.h"

namespace {

using orvek::protocol::JsonEvents;
using orvek::protocol::read_json_events;
using Json = nlohmann::json;

// Writes each event as a line; answers false at event number `stop_at`.
struct Recorder {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The default of -1 never equals `count`, which starts at 0 and only grows, so such a recorder
  // accepts all events.
  explicit Recorder(int stop = -1) : stop_at(stop) {}
  bool add(std::string event) {
    events += event + "\n";
    // The event is logged before the comparison, so the refused one is in `events` too: with
    // `stop_at` 0 the log holds one line and the answer is false.
    return count++ != stop_at;
  }
  bool null() { return add("null"); }
  bool boolean(bool v) { return add(v ? "true" : "false"); }
  // The different prefixes here and for unsigned numbers make a reader that picks the wrong
  // integer callback show up, even when the value is equal.
  bool number_integer(number_integer_t v) { return add(fmt::format("int {}", v)); }
  bool number_unsigned(number_unsigned_t v) { return add(fmt::format("uint {}", v)); }
  bool number_float(number_float_t v, const string_t& text) {
    // The raw bits tell -0.0 from 0.0 and show a rounding difference in the last place; the
    // number's source text must match as well.
    return add(fmt::format("float {:x} {}", std::bit_cast<std::uint64_t>(v), text));
  }
  // Dumping escapes quotes and line breaks, so a string holding "\n" still takes one line of the
  // log.
  bool string(string_t& v) { return add("string " + Json(v).dump()); }
  bool binary(binary_t&) { return add("binary"); }
  // The size is logged because it is part of the contract: for JSON text nlohmann passes the
  // largest `std::size_t`, meaning unknown, and the quick reader has to pass the same.
  bool start_object(std::size_t n) { return add(fmt::format("{{ {}", n)); }
  bool key(string_t& v) { return add("key " + Json(v).dump()); }
  bool end_object() { return add("}"); }
  bool start_array(std::size_t n) { return add(fmt::format("[ {}", n)); }
  bool end_array() { return add("]"); }
  // This bypasses `add`, so a fault does not count as an event, yet its line keeps a log that
  // ended in a fault from equalling one that ended in a refusal.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    events += "error\n";
    return false;
  }

  std::string events;
  int count = 0;
  int stop_at;
};

// Both readers over `text`, stopping at event `stop_at`; the quick reader's outcome.
JsonEvents compare(const std::string& text, int stop_at = -1) {
  Recorder quick(stop_at), slow(stop_at);
  const JsonEvents outcome = read_json_events(text, quick);
  // The last argument is strict mode: text after the first value is a fault, not left unread.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &slow, Json::input_format_t::json, true);
  if (outcome == JsonEvents::Read) {
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(quick.events, slow.events) << text;
  } else if (outcome == JsonEvents::Stopped) {
    // nlohmann also returns false when the handler refuses an event; equal logs then show that
    // both readers were stopped at the same one.
    EXPECT_FALSE(ok) << text;
    EXPECT_EQ(quick.events, slow.events) << text;
  }
  // For `Declined` nothing has been compared, so a test that cares must check the outcome itself.
  return outcome;
}

TEST(JsonEvents, ReadsWhatNlohmannReads) {
  const char* const lines[] = {
      R"({"id":"7f11a433-b63a-44a0-a24f-4d1cc9b3a2e1","version":"1.0","success":true,)"
      R"("timestamp":"2026-12-17T06:43:16.532Z","data":{"message":"pong"},"error":null})",
      R"({"id":"1","success":false,"data":null,"error":{"code":"E","message":"bad \"x\"\n"}})",
      " \t\r\n{ \"a\" : [ 1 , -2 , 0 , -0 , 3.5 , -1e-3 , 2E+2 , 1.0e1 ] } \n",
      R"([true,false,null,[],{},[[]],{"":{}}])",
      R"({"a":"\u0041\u00e9\u0634\ud83d\ude00\u0000\/\\\b\f\r\t"})",
      "{\"ar\":\"\xD8\xB4\xD8\xAE\xD8\xB5 \xE2\x80\x8F \xF0\x9F\x98\x80\"}",
      R"({"max":18446744073709551615,"min":-9223372036854775808,"f":1.7976931348623157e308})",
      R"({"k":1,"k":2})",
      "\"top\"",
      "42",
      "-7",
      "0.5",
      "null",
  };
  for (const char* line : lines) EXPECT_EQ(compare(line), JsonEvents::Read) << line;
}

TEST(JsonEvents, FaultsAndWhatIsLeftToNlohmannAreDeclined) {
  const std::string lines[] = {
      "",
      "   ",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "{\"a\" 1}",
      "{\"a\":01}",
      "{\"a\":1.}",
      "{\"a\":.5}",
      "{\"a\":1e}",
      "{\"a\":-}",
      "{\"a\":+1}",
      "{\"a\":tru}",
      "{\"a\":truex}",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\\x\"}",
      "{\"a\":\"\\ud800\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\\ud800\\u0041\"}",
      "{\"a\":\"\\u12\"}",
      "{\"a\":\"\xC0\xAF\"}",          // overlong
      "{\"a\":\"\xED\xA0\x80\"}",      // an encoded surrogate
      "{\"a\":\"\xF4\x90\x80\x80\"}",  // above U+10FFFF
      "{\"a\":\"\xE2\x82\"}",          // cut short
      "{\"a\":\"open",
      "{} x",
      "{}{}",
      "\xEF\xBB\xBF{}",                // a byte order mark
      "{\"a\":18446744073709551616}",  // integers beyond 64 bits are floats to nlohmann
      "{\"a\":-9223372036854775809}",
      "{\"a\":1e400}",
      "{\"a\":1e-400}",
      "{\"a\":NaN}",
      "// c\n{}",
      std::string(orvek::protocol::kMaxEventDepth + 1, '[') + std::string(orvek::protocol::kMaxEventDepth + 1, ']'),
  };
  // Declined does not mean invalid: 18446744073709551616 is a float to nlohmann, and the balanced
  // brackets one level too deep are well-formed.
  for (const auto& line : lines) EXPECT_EQ(compare(line), JsonEvents::Declined) << line;
}

TEST(JsonEvents, StopsWhereTheHandlerStops) {
  const std::string line = R"({"a":[1,"x",{"b":null}],"c":true})";
  for (int stop = 0; stop < 15; ++stop) {  // 13 events
    const JsonEvents outcome = compare(line, stop);
    // Events 0 to 12 can be refused, the last being the outer closing brace; 13 and 14 are never
    // reached, so the whole line is read.
    EXPECT_EQ(outcome, stop < 13 ? JsonEvents::Stopped : JsonEvents::Read) << stop;
  }
}

// Random values written in several ways, then damaged: each reading agrees
// with nlohmann's, and no undamaged text is declined.
TEST(JsonEvents, AgreesWithNlohmannOnRandomAndDamagedTexts) {
  std::mt19937_64 rng(20261217);
  // Gives 0 to n - 1. `n` must be above zero, hence the empty checks and the `+ 1` on sizes below.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const std::vector<std::string> words = {
      "", "a", "pong", "\xD8\xB4\xD8\xAE\xD8\xB5", "q\"\\/\n\t\x01", "\xF0\x9F\x98\x80"};
  std::function<Json(int)> value = [&](int depth) -> Json {
    // Cases 6 and up are containers, so past depth 4 only scalars are made: recursion ends with at
    // most five containers nested.
    switch (depth > 4 ? pick(6) : pick(8)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        // The random shift spreads the magnitudes from full width down to a few bits; negative
        // values stay negative.
        return static_cast<std::int64_t>(rng()) >> pick(64);
      case 3:
        return rng() >> pick(64);
      case 4:
        // The exponent runs from -80 to 39, so the result stays finite; an infinity would be
        // dumped as null.
        return std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng())), pick(120) - 80);
      case 5:
        return words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
      case 6: {
        Json a = Json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = pick(4); i > 0; --i)
          o[words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))]] = value(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 20000; ++round) {
    const Json v = value(0);
    const std::string texts[] = {v.dump(), v.dump(1, '\t'), v.dump(-1, ' ', true)};
    for (const auto& text : texts) {
      EXPECT_EQ(compare(text), JsonEvents::Read) << text;
      std::string bad = text;
      switch (pick(4)) {
        case 0:
          // The new length may equal the old one, so the text can also come through whole.
          bad.resize(static_cast<std::size_t>(pick(static_cast<int>(bad.size()) + 1)));
          break;
        case 1:
          if (!bad.empty())
            bad[static_cast<std::size_t>(pick(static_cast<int>(bad.size())))] = static_cast<char>(rng());
          break;
        case 2:
          bad.insert(static_cast<std::size_t>(pick(static_cast<int>(bad.size()) + 1)), 1,
                     "{}[]\",:\\-.e0u \x80\xC3"[pick(16)]);
          break;
        default:
          if (!bad.empty()) bad.erase(static_cast<std::size_t>(pick(static_cast<int>(bad.size()))), 1);
      }
      // The outcome is ignored because damage can leave valid JSON, such as a number short of one
      // digit; the checks inside `compare` still apply.
      compare(bad);
      // A short text may have fewer events than the chosen stop, and is then read to its end.
      compare(bad, pick(6));
    }
  }
}

TEST(JsonEvents, DecodesStringBodies) {
  EXPECT_EQ(orvek::protocol::decode_json_string(R"(a\"b\\c\u0634\ud83d\ude00)"), "a\"b\\c\xD8\xB4\xF0\x9F\x98\x80");
  EXPECT_EQ(orvek::protocol::decode_json_string(""), "");
  // In turn: a bare quote, a lone backslash, an unknown escape, half a surrogate pair, a raw
  // control character and a lead byte with nothing after it.
  for (const char* body : {"a\"b", "\\", "\\q", "\\ud800", "\x1f", "\xC3"})
    EXPECT_FALSE(orvek::protocol::decode_json_string(body)) << body;
}

}  // namespace
