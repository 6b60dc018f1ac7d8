// Reading the merged tree into AppConfig: conversions, list forms, names,
// absent sections, section readers and every failure text.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "number_text.h"
#include "schema.h"
#include "text_util.h"
#include "tree.h"

namespace orvek::config::detail {
namespace {

// The seven required sections with their required keys.
constexpr const char* kRequired = R"(
[app]
name = "n"
version = "v"
environment = "e"
[logging]
level = "info"
directory = "logs"
[ipc]
timeout_seconds = 30
restart_worker = true
protocol_version = "1.0"
[models]
directory = "m"
[ocr]
[performance]
[desktop]
)";

// Parses one text and reads it into the record, without layers, environment or validation, so the
// tests below see just the conversion rules. The name "test.toml" becomes the origin of the values
// and reappears in messages. A parse failure comes back the same way as a reading failure, so a
// slip in a row's TOML shows up as an unexpected message.
Read<AppConfig> read_text(const std::string& toml) {
  auto tree = parse_toml(toml, "test.toml");
  if (!tree) return std::unexpected(tree.error());
  return read_app_config(*tree);
}

// Removes the block of `section` (its header and key lines) from kRequired.
std::string without(std::initializer_list<std::string> sections) {
  // Rows that write a section inline, such as app = [], need its block taken out first, because
  // TOML does not allow a table to be defined twice.
  std::string out;
  std::string text = kRequired;
  // Carried from line to line: a header decides for itself and for the lines below it, up to the
  // next header.
  bool skip = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos + 1);
    // Relies on the last line also ending in a newline. Otherwise nl would be npos, nl + 1 would
    // wrap to 0 and the scan would start over without end.
    pos = nl + 1;
    if (!line.empty() && line[0] == '[') {
      skip = false;
      // The whole header line is compared, so "ocr" matches "[ocr]" but not a subtable such as
      // "[ocr.output]".
      for (const auto& s : sections) skip = skip || line == "[" + s + "]\n";
    }
    if (!skip) out += line;
  }
  return out;
}

// Shows both kinds of default: optional sections that are absent altogether, and optional keys
// missing from sections that are present.
TEST(RecordReader, RequiredSectionsAloneRead) {
  auto c = read_text(kRequired);
  ASSERT_TRUE(c) << c.error().message();
  const AppConfig def;
  EXPECT_EQ(c->documents.body(), def.documents.body());
  EXPECT_EQ(c->chunking.body(), def.chunking.body());
  EXPECT_EQ(c->fusion.body(), def.fusion.body());
  EXPECT_EQ(c->gliner.body(), def.gliner.body());
  EXPECT_EQ(c->regex.body(), def.regex.body());
  // No [zorvin] section at all means enabled with native ocr. An empty [zorvin] header gives the
  // opposite, disabled and python, as a row of ConversionsAndForms shows.
  EXPECT_TRUE(c->zorvin.enabled);
  EXPECT_EQ(c->zorvin.ocr, SidecarBackend::Native);
  EXPECT_EQ(c->zorvin.backend_for_action("ocr_process"), SidecarBackend::Native);
  EXPECT_EQ(c->app.language, "ar");
  EXPECT_FALSE(c->app.auto_update);
  EXPECT_EQ(c->logging.max_size_mb, 100u);
  EXPECT_EQ(c->models.gliner.path, "./data/models/gliner");
  EXPECT_FALSE(c->models.slm.enabled);
  EXPECT_EQ(c->performance.max_workers, 4u);
  EXPECT_EQ(c->performance.device, "cpu");
  EXPECT_EQ(c->desktop.ai_engine_dir, "");
  // The [ocr] header has to be there, but it may be empty: all its fields have defaults.
  EXPECT_EQ(c->ocr.body(), def.ocr.body());
}

// The texts are compared in full, so any change of wording fails here. Among several missing
// sections the first in the record's order is reported: without logging and ipc the message names
// logging. A wrong scalar is reported with its key and origin, while a value that cannot form the
// section at all names just the expected struct.
TEST(RecordReader, FailureTexts) {
  const std::string req = kRequired;
  // Inline values are put in front of the other text because a key after a header would belong to
  // that table. The value 4294967296 is 2^32, one more than 32 bits can hold. An enum given as a
  // table needs exactly one key, so both {} and a table with two keys are refused.
  struct Case {
    std::string toml;
    std::string message;
  } cases[] = {
      {without({"app", "desktop"}), "missing field `app`"},
      {without({"performance"}), "missing field `performance`"},
      {without({"logging", "ipc"}), "missing field `logging`"},
      {without({"ocr"}), "missing field `ocr`"},
      {"app = \"x\"\n" + without({"app"}), "invalid type: string \"x\", expected struct AppSection"},
      {"app = []\n" + without({"app"}), "invalid length 0, expected struct AppSection with 5 elements"},
      {"app = [\"n\", \"v\"]\n" + without({"app"}), "invalid length 2, expected struct AppSection with 5 elements"},
      {"app = {version = \"v\", environment = \"e\"}\n" + without({"app"}), "missing field `name`"},
      {"ipc = [30, true]\n" + without({"ipc"}), "invalid length 2, expected struct IpcConfig with 3 elements"},
      {"ipc = {restart_worker = true}\n" + without({"ipc"}), "missing field `timeout_seconds`"},
      {"ipc = {timeout_seconds = 1, protocol_version = \"1\"}\n" + without({"ipc"}), "missing field `restart_worker`"},
      {"ipc = {timeout_seconds = -5, restart_worker = true, protocol_version = \"1\"}\n" + without({"ipc"}),
       "invalid type: 64-bit integer `-5`, expected an unsigned 64 bit or less integer for key `ipc.timeout_seconds` "
       "in test.toml"},
      {req + "[models.gliner]\npath = \"p\"\n", "missing field `enabled`"},
      {req + "[models.slm]\n", "missing field `enabled`"},
      {"models = {directory = \"m\", gliner = false}\n" + without({"models"}),
       "invalid type: boolean `false`, expected struct ModelEntryConfig"},
      {"performance = {max_workers = 4294967296}\n" + without({"performance"}),
       "invalid type: 64-bit unsigned integer `4294967296`, expected an unsigned 32 bit integer for key "
       "`performance.max_workers` in test.toml"},
      {"performance = [\"x\"]\n" + without({"performance"}),
       "invalid type: string \"x\", expected an integer for key `performance[0]` in test.toml"},
      {req + "[slm]\nenabled = \"maybe\"\n",
       "invalid type: string \"maybe\", expected a boolean for key `slm.enabled` in test.toml"},
      {req + "[gliner]\nbatch_size = {}\n",
       "invalid type: map, expected an integer for key `gliner.batch_size` in test.toml"},
      {req + "[fusion]\nregex_weight = \"heavy\"\n",
       "invalid type: string \"heavy\", expected a floating point for key `fusion.regex_weight` in test.toml"},
      {req + "[masking]\nplaceholder = [\"x\"]\n",
       "invalid type: sequence, expected a string for key `masking.placeholder` in test.toml"},
      {"ocr = {languages = \"ar,en\"}\n" + without({"ocr"}), "invalid type: string \"ar,en\", expected a sequence"},
      {"ocr = {languages = [[1]]}\n" + without({"ocr"}),
       "invalid type: sequence, expected a string for key `ocr.languages[0]` in test.toml"},
      {"ocr = 2.0\n" + without({"ocr"}), "invalid type: floating point `2.0`, expected struct OcrConfig"},
      {"ocr = {output = \"x\"}\n" + without({"ocr"}), "invalid type: string \"x\", expected struct OcrOutputConfig"},
      {req + "[chunking]\nstrategy = [1]\n",
       "invalid type: sequence, expected a string for key `chunking.strategy` in test.toml"},
      {req + "[chunking.legacy]\nmax_tokens = -1\n",
       "invalid type: 64-bit integer `-1`, expected an unsigned 64 bit or less integer for key "
       "`chunking.legacy.max_tokens` in test.toml"},
      {"gliner = 5\n" + req, "invalid type: integer `5`, expected struct GlinerConfig"},
      {"privacy = \"x\"\n" + req, "invalid type: string \"x\", expected struct PrivacyConfig"},
      {"zorvin = true\n" + req, "invalid type: boolean `true`, expected struct ZorvinConfig"},
      {req + "[zorvin]\nocr = \"gpu\"\n", "enum SidecarBackend does not have variant constructor gpu"},
      {req + "[zorvin]\nocr = 1\n",
       "value of enum SidecarBackend should be represented by either string or table with exactly one key"},
      {req + "[zorvin]\nocr = {}\n",
       "value of enum SidecarBackend should be represented by either string or table with exactly one key"},
      {req + "[zorvin]\nocr = {native = 1, python = 2}\n",
       "value of enum SidecarBackend should be represented by either string or table with exactly one key"},
  };
  for (const auto& c : cases) {
    auto result = read_text(c.toml);
    // Fatal, since error() may be read only from a failed result.
    ASSERT_FALSE(result) << c.toml;
    EXPECT_EQ(result.error().message(), c.message) << c.toml;
  }
}

// Long only by its table: one row per accepted form of a value.
TEST(RecordReader, ConversionsAndForms) {
  const std::string req = kRequired;
  using Check = std::function<void(const AppConfig&)>;
  // A section may also be a list, whose elements fill the fields in order. Missing trailing
  // elements take their defaults, which is why logging accepts two elements while app with two is
  // refused in FailureTexts: its third field is required. Elements beyond the last field are
  // ignored, as the fourth one of models shows.
  struct Case {
    std::string toml;
    Check check;
  } cases[] = {
      {req + "[SLM]\nEnabled = \"Yes\"\n", [](const AppConfig& c) { EXPECT_TRUE(c.slm.enabled); }},
      {req + "[slm]\nenabled = \"on\"\nskip_dense_chunks = \"0\"\n",
       [](const AppConfig& c) {
         // Strings convert to booleans by word or digit: "on" and "yes" are true, "0" is false.
         EXPECT_TRUE(c.slm.enabled);
         EXPECT_FALSE(c.slm.skip_dense_chunks);
       }},
      {req + "[slm]\nenabled = 2\nskip_dense_chunks = 0.0\n",
       [](const AppConfig& c) {
         // A number is true unless it is zero, so 2 counts as true and 0.0 as false.
         EXPECT_TRUE(c.slm.enabled);
         EXPECT_FALSE(c.slm.skip_dense_chunks);
       }},
      {"app = {name = \"n\", version = 1.0, environment = \"e\"}\n" + without({"app"}),
       [](const AppConfig& c) { EXPECT_EQ(c.app.version, "1"); }},
      {"app = {name = true, version = 1979-05-27, environment = 12}\n" + without({"app"}),
       [](const AppConfig& c) {
         // A text field takes any of these scalars in written form; the date and the boolean need
         // no quotes in the file.
         EXPECT_EQ(c.app.name, "true");
         EXPECT_EQ(c.app.version, "1979-05-27");
         EXPECT_EQ(c.app.environment, "12");
       }},
      {req + "[gliner]\nbatch_size = 2.5\ntimeout_seconds = -0.7\n",
       [](const AppConfig& c) {
         // A float is rounded to the nearest integer with halves going up, so 2.5 becomes 3, and
         // -0.7 ends at 0. A negative integer is refused instead, as the -5 row of FailureTexts
         // shows.
         EXPECT_EQ(c.gliner.batch_size, 3u);
         EXPECT_EQ(c.gliner.timeout_seconds, 0u);
       }},
      {req + "[slm]\ntimeout_seconds = 1e30\nmax_tokens = \"yes\"\nbatch_size = \"+12\"\n",
       [](const AppConfig& c) {
         // A float too large for 64 bits is held at the maximum and is not an error. The boolean
         // word "yes" counts as 1 for an integer field, and a leading plus sign is accepted.
         EXPECT_EQ(c.slm.timeout_seconds, std::numeric_limits<std::uint64_t>::max());
         EXPECT_EQ(c.slm.max_tokens, 1u);
         EXPECT_EQ(c.slm.batch_size, 12u);
       }},
      {req + "[fusion]\nregex_weight = nan\ngliner_weight = 1\nslm_weight = \"OFF\"\noverlap_iou_threshold = "
             "\"2.5e-1\"\n",
       [](const AppConfig& c) {
         // NaN is unequal to itself, so EXPECT_EQ could not check it.
         EXPECT_TRUE(std::isnan(c.fusion.regex_weight));
         EXPECT_EQ(c.fusion.gliner_weight, 1.0f);
         EXPECT_EQ(c.fusion.slm_weight, 0.0f);
         // 0.25 has an exact binary form, so the comparison needs no tolerance.
         EXPECT_EQ(c.fusion.overlap_iou_threshold, 0.25f);
       }},
      {req + "[gliner]\nconfidence_threshold = 0.4\n",
       [](const AppConfig& c) { EXPECT_EQ(c.gliner.confidence_threshold, 0.4f); }},
      {"performance = []\n" + without({"performance"}),
       [](const AppConfig& c) {
         // An empty list is enough here because all fields of this section have defaults; app = []
         // fails with length 0.
         EXPECT_EQ(c.performance.max_workers, 4u);
         EXPECT_EQ(c.performance.batch_size, 16u);
       }},
      {"performance = [8]\n" + without({"performance"}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.performance.max_workers, 8u);
         EXPECT_EQ(c.performance.batch_size, 16u);
         EXPECT_EQ(c.performance.device, "cpu");
       }},
      {"logging = [\"debug\", \"logs\"]\n" + without({"logging"}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.logging.level, "debug");
         EXPECT_EQ(c.logging.directory, "logs");
         EXPECT_EQ(c.logging.max_size_mb, 100u);
       }},
      {"models = [\"./data/models\"]\n" + without({"models"}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.models.directory, "./data/models");
         EXPECT_TRUE(c.models.gliner.enabled);
         EXPECT_EQ(c.models.slm.path, "./data/models/slm");
       }},
      {"models = [\"d\", [false, \"g\"], {enabled = true, path = \"s\"}, \"ignored\"]\n" + without({"models"}),
       [](const AppConfig& c) {
         // Nested records accept both forms independently: gliner is given as a list of enabled
         // and path, slm as a table.
         EXPECT_FALSE(c.models.gliner.enabled);
         EXPECT_EQ(c.models.gliner.path, "g");
         EXPECT_TRUE(c.models.slm.enabled);
       }},
      {"ocr = [\"tess\"]\n" + without({"ocr"}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.ocr.engine, "tess");
         EXPECT_EQ(c.ocr.languages, (std::vector<std::string>{"ar", "en"}));
         EXPECT_EQ(c.ocr.timeout_seconds, 600u);
       }},
      {"ocr = {engine = \"x\", output = {include_blocks = false}, performance = {use_gpu = true}}\n" + without({"ocr"}),
       [](const AppConfig& c) {
         // Setting one key of the nested table leaves its other keys at their defaults.
         EXPECT_TRUE(c.ocr.output.include_confidence);
         EXPECT_FALSE(c.ocr.output.include_blocks);
         EXPECT_EQ(c.ocr.output.low_confidence_threshold, 0.5f);
         EXPECT_TRUE(c.ocr.performance.use_gpu);
         EXPECT_EQ(c.ocr.performance.workers, 1u);
       }},
      {req + "[chunking]\nstrategy = \"Legacy\"\n[chunking.legacy]\nmax_tokens = 7\n",
       [](const AppConfig& c) {
         // The name is folded to lower case, so "Legacy" is stored as "legacy". The number 5 in
         // the next row also ends up as "legacy".
         EXPECT_EQ(c.chunking.strategy, "legacy");
         EXPECT_EQ(c.chunking.legacy.max_tokens, 7u);
         EXPECT_EQ(c.chunking.legacy.engine, "blingfire");
       }},
      {req + "[chunking]\nstrategy = 5\n", [](const AppConfig& c) { EXPECT_EQ(c.chunking.strategy, "legacy"); }},
      {req + "[gliner]\nenabled = false\nmodel = \"  \"\n",
       [](const AppConfig& c) {
         EXPECT_FALSE(c.gliner.enabled);
         // A model of blanks alone is replaced by the default name. The list form below shows that
         // blanks around a real name are trimmed.
         EXPECT_EQ(c.gliner.model, kDefaultGlinerModel);
         // Pins the size of the built-in label list, so adding or removing a label means changing
         // this number too.
         EXPECT_EQ(c.gliner.labels.size(), 48u);
         EXPECT_EQ(c.gliner.device, "auto");
       }},
      {"gliner = [true, \" my/model \"]\n" + req, [](const AppConfig& c) { EXPECT_EQ(c.gliner.model, "my/model"); }},
      {req + "[slm]\nmodel = \"  \"\n",
       [](const AppConfig& c) {
         // Unlike gliner.model, this field is kept as written, blanks included.
         EXPECT_EQ(c.slm.model, "  ");
         EXPECT_FALSE(c.slm.enabled);
         EXPECT_TRUE(c.slm.skip_dense_chunks);
       }},
      {req + "[documents]\nmax_pages = 20\n",
       [](const AppConfig& c) {
         EXPECT_EQ(c.documents.max_size_mb, 500u);
         EXPECT_EQ(c.documents.max_pages, 20u);
         EXPECT_EQ(c.documents.allowed_extensions.size(), 9u);
       }},
      {req + "[regex]\nrules_dir = \"r\"\n",
       [](const AppConfig& c) {
         EXPECT_TRUE(c.regex.enabled);
         EXPECT_FALSE(c.regex.case_sensitive);
         EXPECT_TRUE(c.regex.custom_rules);
         EXPECT_EQ(c.regex.rules_dir, "r");
       }},
      {req + "[unknown]\nx = [1, {a = 2}]\n[privacy]\nsurprise = {}\n[performance.x]\n",
       [](const AppConfig& c) { EXPECT_EQ(c.privacy.telemetry_consent, "unset"); }},
      {"performance = {max-workers = 9}\n" + without({"performance"}),
       [](const AppConfig& c) { EXPECT_EQ(c.performance.max_workers, 4u); }},
      {req + "[zorvin]\n",
       [](const AppConfig& c) {
         // The header alone makes the section present, so the field defaults apply and not those
         // of an absent section.
         EXPECT_FALSE(c.zorvin.enabled);
         EXPECT_EQ(c.zorvin.chunking, SidecarBackend::Python);
         EXPECT_EQ(c.zorvin.backend_for_action("ping"), SidecarBackend::Python);
       }},
      {req + "[zorvin]\nenabled = true\n",
       [](const AppConfig& c) {
         // With the section enabled, "health" is native although no backend was named, while
         // "gliner_detect" follows the gliner backend, which is still python.
         EXPECT_EQ(c.zorvin.backend_for_action("health"), SidecarBackend::Native);
         EXPECT_EQ(c.zorvin.backend_for_action("gliner_detect"), SidecarBackend::Python);
       }},
      {"zorvin = [true]\n" + req,
       [](const AppConfig& c) {
         EXPECT_TRUE(c.zorvin.enabled);
         EXPECT_EQ(c.zorvin.binary_path, "");
         EXPECT_EQ(c.zorvin.slm, SidecarBackend::Python);
       }},
      {req + "[zorvin]\nocr = \"NATIVE\"\nslm = { native = \"whatever\" }\nfusion = \"Python\"\n",
       [](const AppConfig& c) {
         // Backend names match in any letter case. In the table form the single key is the name,
         // and its value "whatever" is ignored.
         EXPECT_EQ(c.zorvin.ocr, SidecarBackend::Native);
         EXPECT_EQ(c.zorvin.slm, SidecarBackend::Native);
         EXPECT_EQ(c.zorvin.fusion, SidecarBackend::Python);
       }},
  };
  for (const auto& c : cases) {
    auto result = read_text(c.toml);
    // The row's text is printed because the table has no names for its rows.
    ASSERT_TRUE(result) << c.toml << "\n-> " << result.error().message();
    c.check(*result);
  }
}

// A variable carries just text, so its kind is inferred. "yes" stays a string here and turns into
// true only when a boolean field reads it. Blanks are not trimmed and hexadecimal is not
// recognised, so " 5" and "0x10" are strings. Twenty nines do not fit a 64-bit integer and become
// a float.
TEST(Tree, EnvironmentValuesAreTyped) {
  struct Case {
    const char* text;
    Value::Kind kind;
  } cases[] = {
      {"TRUE", Value::Kind::Boolean},
      {"false", Value::Kind::Boolean},
      {"yes", Value::Kind::String},
      {"-12", Value::Kind::Integer},
      {"+7", Value::Kind::Integer},
      {"1.0", Value::Kind::Float},
      {"1e3", Value::Kind::Float},
      {"inf", Value::Kind::Float},
      {"", Value::Kind::String},
      {"1.2.3", Value::Kind::String},
      {"0x10", Value::Kind::String},
      {" 5", Value::Kind::String},
      {"99999999999999999999", Value::Kind::Float},
  };
  for (const auto& c : cases) {
    const Value v = typed_env_value(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    // This origin is what failure messages print after "in", where a file value would show its
    // path.
    EXPECT_EQ(v.origin, "the environment");
  }
  EXPECT_EQ(typed_env_value("TRUE").boolean, true);
  EXPECT_EQ(typed_env_value("-12").integer, -12);
}

// These helpers decide how numbers and strings look in messages and in text fields. plain_double
// writes no exponent and no trailing ".0", which is why a version of 1.0 is stored as "1".
TEST(Tree, NumberTextForms) {
  EXPECT_EQ(plain_double(1.0), "1");
  EXPECT_EQ(plain_double(0.1), "0.1");
  EXPECT_EQ(plain_double(1e20), "100000000000000000000");
  EXPECT_EQ(plain_double(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(plain_double(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(quote_text("a\"b\\\n", QuoteStyle::Message), "\"a\\\"b\\\\\\n\"");
  // The length is given explicitly because the text begins with a zero byte, which would otherwise
  // end it at once. Control characters without a short escape are written in hexadecimal.
  EXPECT_EQ(quote_text(std::string_view("\0\x1b\x7f\b", 4), QuoteStyle::Message), "\"\\0\\u{1b}\\u{7f}\\u{8}\"");
  // NaN has no nearest integer and is mapped to 0.
  EXPECT_EQ(saturating_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_u64(0.5), 1u);
  EXPECT_EQ(saturating_u64(1e300), std::numeric_limits<std::uint64_t>::max());
  // A number needs a digit before any exponent, so a lone point and a bare exponent are refused. A
  // value beyond the range of double is no failure and becomes infinity.
  EXPECT_FALSE(parse_f64("."));
  EXPECT_FALSE(parse_f64("e5"));
  EXPECT_EQ(parse_f64("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(narrow_to_f32(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_f32(-1e39), -std::numeric_limits<float>::infinity());
  // The largest float must stay finite; only values beyond the range turn into infinity.
  EXPECT_EQ(narrow_to_f32(static_cast<double>(std::numeric_limits<float>::max())), std::numeric_limits<float>::max());
  EXPECT_EQ(narrow_to_f32(0.1), 0.1f);
  EXPECT_FALSE(parse_u64("-1"));
  // The text is 2^64, one above the largest value. Parsing refuses it, while saturating_u64 holds
  // a float that is too large at the maximum.
  EXPECT_FALSE(parse_u64("18446744073709551616"));
}

// Keys are compared after folding, so [A] and [a.B] in the first text belong to one table, and [a]
// in the second one merges into it.
TEST(Tree, NamesFoldAndTablesMergeKeyByKey) {
  auto base = parse_toml("[A]\nX = 1\nlist = [1, 2]\n[a.B]\nc = 1\n", "one.toml");
  ASSERT_TRUE(base);
  auto layer = parse_toml("[a]\nlist = [3]\ny = 2\n[a.b]\nd = 2\n", "two.toml");
  ASSERT_TRUE(layer);
  // The merge changes base in place and takes over the contents of layer, which must not be used
  // afterwards.
  merge_into(*base, std::move(*layer));
  const Value* a = base->find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->find("x")->integer, 1);
  // Each value keeps the origin of the file that set it, so a failure after merging can still name
  // the right one.
  EXPECT_EQ(a->find("x")->origin, "one.toml");
  EXPECT_EQ(a->find("y")->origin, "two.toml");
  ASSERT_EQ(a->find("list")->items.size(), 1u);  // lists replaced whole
  // The merge goes down into nested tables: c from the first text and d from the second stand side
  // by side.
  EXPECT_NE(a->find("b")->find("c"), nullptr);
  EXPECT_NE(a->find("b")->find("d"), nullptr);
  // Folding also covers letters outside ASCII. The escapes are the UTF-8 bytes of an accented
  // capital E and its small form.
  EXPECT_EQ(fold_name("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace orvek::config::detail
