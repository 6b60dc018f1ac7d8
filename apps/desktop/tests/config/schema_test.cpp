// The built-in record, default providers, JSON views, span-model id
// normalisation, language resolution and worker routing.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <set>

#include <orvek/protocol/actions.h>

#include "config/app_config.h"

namespace orvek::config {
namespace {

// Builds the configuration records without loading a file and compares their fields, their body()
// text and their derived answers with literals written here. The view tests match exact text, so
// key order and number spelling are fixed along with the values. The later tests run small tables
// of input and expected output through the model id, language and routing functions. The last one
// also walks the protocol library's action table, whose entries must agree with
// backend_for_action. Each test builds its own records, so none depends on another having run.
TEST(BuiltInRecord, HoldsTheDocumentedValues) {
  const AppConfig c;
  EXPECT_EQ(c.app.name, "Orvek PII Masker");
  EXPECT_EQ(c.app.version, "0.1.0");
  EXPECT_EQ(c.app.environment, "development");
  EXPECT_EQ(c.app.language, "ar");
  EXPECT_FALSE(c.app.auto_update);
  EXPECT_EQ(c.logging.level, "info");
  EXPECT_EQ(c.logging.directory, "./data/logs");
  EXPECT_EQ(c.logging.max_size_mb, 100u);
  EXPECT_EQ(c.ipc.timeout_seconds, 30u);
  EXPECT_TRUE(c.ipc.restart_worker);
  EXPECT_EQ(c.ipc.protocol_version, "1.0");
  EXPECT_EQ(c.models.directory, "./data/models");
  EXPECT_TRUE(c.models.gliner.enabled);
  EXPECT_EQ(c.models.gliner.path, "./data/models/gliner");
  EXPECT_EQ(c.models.gliner.path.size(), 20u);
  EXPECT_FALSE(c.models.slm.enabled);
  EXPECT_EQ(c.models.slm.path, "./data/models/slm");
  EXPECT_EQ(c.models.slm.path.size(), 17u);
  EXPECT_EQ(c.ocr.languages, (std::vector<std::string>{"ar", "en"}));
  EXPECT_FALSE(c.ocr.language.has_value());
  EXPECT_EQ(c.ocr.timeout_seconds, 600u);
  EXPECT_EQ(c.performance.max_workers, 4u);
  EXPECT_EQ(c.performance.batch_size, 16u);
  EXPECT_EQ(c.performance.device, "cpu");
  EXPECT_EQ(c.desktop.python_path, "");
  // Exact comparison works because both sides are the same float literal. Against the double 0.85
  // it would fail, since the widened float is a slightly different number.
  EXPECT_EQ(c.fusion.slm_weight, 0.85f);
  EXPECT_EQ(c.gliner.confidence_threshold, 0.4f);
  EXPECT_EQ(c.slm.temperature, 0.1f);
  EXPECT_TRUE(c.zorvin.enabled);
  EXPECT_EQ(c.zorvin.binary_path, "");
  // The capabilities are listed by hand, so one added to the record is not checked until it is
  // added here too.
  for (auto b : {c.zorvin.chunking, c.zorvin.fusion, c.zorvin.masking, c.zorvin.gliner, c.zorvin.models, c.zorvin.ocr,
                 c.zorvin.slm}) {
    EXPECT_EQ(b, SidecarBackend::Native);
  }
}

TEST(DefaultLabels, AreTheFortyEightLabelsByteForByte) {
  // UTF-8 byte length of every label, in order.
  const std::size_t bytes[48] = {6,  8,  17, 8,  10, 8,  15, 25, 19, 17, 22, 15, 13, 15, 17, 11,
                                 19, 13, 17, 13, 17, 17, 17, 15, 14, 4,  10, 8,  10, 19, 10, 10,
                                 8,  8,  6,  17, 10, 19, 10, 19, 13, 19, 10, 10, 8,  17, 17, 17};
  const auto labels = default_ar_labels();
  // An assertion that ends the test, because the loop and the fixed indexes below would read past
  // the end of a shorter list.
  ASSERT_EQ(labels.size(), 48u);
  // Indexes are zero-based but the message counts from one: a failure at labels[40] is reported as
  // "label 41".
  for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(labels[i].size(), bytes[i]) << "label " << i + 1;
  // size() and substr() count bytes, and each Arabic character checked here takes two in UTF-8. So
  // size() - 2 is where the last character starts, and a swap of two look-alike letters of equal
  // length, which the length table cannot notice, still fails.
  EXPECT_EQ(labels[0], "\xD8\xB4\xD8\xAE\xD8\xB5");               // person
  EXPECT_EQ(labels[3].substr(labels[3].size() - 2), "\xD9\x8D");  // kasratan ends "judge"
  EXPECT_EQ(labels[4].substr(labels[4].size() - 2), "\xD9\x8D");  // and "lawyer"
  EXPECT_NE(labels[41].find("\xD9\x91"), std::string::npos);      // shadda in "device identifier"
  EXPECT_EQ(labels[1].substr(labels[1].size() - 2), "\xD9\x8A");  // yeh
  EXPECT_EQ(labels[2].substr(6, 2), "\xD9\x89");                  // alef maksura
  EXPECT_EQ(labels[36].substr(0, 2), "\xD8\xA2");                 // alef with madda
  EXPECT_NE(labels[24].find("API"), std::string::npos);
  EXPECT_NE(labels[40].find("IP"), std::string::npos);
  const GlinerConfig g;
  const SlmConfig s;
  // Both detectors must start from the same list in the same order; changing the default of one
  // alone fails here.
  EXPECT_EQ(g.labels, labels);
  EXPECT_EQ(s.target_entities, labels);
}

TEST(Views, DefaultRecordsGiveTheDocumentedObjects) {
  // The whole object is compared as text, so reordering keys, adding a space or adding a field
  // breaks the match even if the JSON would mean the same.
  EXPECT_EQ(
      DocumentsConfig{}.body(),
      R"({"max_size_mb":500,"max_pages":500,"allowed_extensions":["pdf","docx","txt","png","jpg","jpeg","tiff","tif","bmp"]})");
  EXPECT_EQ(
      RegexDetectionConfig{}.body(),
      R"({"enabled":true,"case_sensitive":false,"allow_overlapping":false,"custom_rules":true,"rules_dir":"./config/regex"})");
  EXPECT_EQ(AppearanceConfig{}.body(), R"({"theme":"system"})");
  EXPECT_EQ(PrivacyConfig{}.body(), R"({"telemetry_consent":"unset"})");
  // The adjacent raw strings join into one literal. The language that was never set appears as
  // null and its key is not left out.
  EXPECT_EQ(OcrConfig{}.body(),
            R"({"engine":"rapidocr","languages":["ar","en"],"language":null,"enabled":true,"timeout_seconds":600,)"
            R"("timeout_per_page_seconds":45,"performance":{"workers":1,"use_gpu":false},)"
            R"("output":{"include_confidence":true,"include_blocks":true,"low_confidence_threshold":0.5}})");
  EXPECT_EQ(ChunkingConfig{}.body(),
            R"({"strategy":"legacy","cache_enabled":true,"timeout_seconds":120,)"
            R"("legacy":{"enabled":true,"engine":"blingfire","max_sentences":10,"max_tokens":500}})");
  EXPECT_EQ(
      FusionConfig{}.body(),
      R"({"enabled":true,"regex_weight":1.0,"gliner_weight":0.75,"slm_weight":0.85,"overlap_iou_threshold":0.5,"timeout_seconds":60})");
  EXPECT_EQ(
      MaskingConfig{}.body(),
      R"({"enabled":true,"default_strategy":"placeholder","placeholder":"[REDACTED]","preserve_length":true,"timeout_seconds":120})");
  // Only the head of this object is compared literally: 121 bytes reach the comma after "device".
  // The search below then needs the first label as raw UTF-8 directly after the opening bracket,
  // with another label following it.
  const std::string gliner = GlinerConfig{}.body();
  EXPECT_EQ(
      gliner.substr(0, 121),
      R"({"enabled":true,"model":"Orvek/orvek-gliner-saudi-pii-v2-onnx","batch_size":4,"confidence_threshold":0.4,"device":"auto",)");
  // Arabic labels unescaped, in order.
  EXPECT_NE(gliner.find(R"("labels":[")" + default_ar_labels()[0] + "\",\""), std::string::npos);
  // The comma is part of the needle, so a longer spelling such as 0.10000000149 would not match.
  EXPECT_EQ(SlmConfig{}.body().find(R"("temperature":0.1,)") != std::string::npos, true);
}

TEST(Views, EscapeTextsAndWriteFloatsShortest) {
  RegexDetectionConfig r;
  r.rules_dir = "a\"b\\c\n\x01";
  EXPECT_NE(r.body().find(R"("rules_dir":"a\"b\\c\n\u0001")"), std::string::npos);

  // The text is the shortest that reads back as the same float, not the stored value in full:
  // 1e12f is really 999999995904 and still gives 1000000000000.0. Whole numbers keep a ".0",
  // negative zero keeps its sign, and NaN and infinity, which JSON cannot express, become null.
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.6f, "0.6"},
               {1.0f, "1.0"},
               {0.0f, "0.0"},
               {2.0f, "2.0"},
               {0.85f, "0.85"},
               {std::numeric_limits<float>::quiet_NaN(), "null"},
               {std::numeric_limits<float>::infinity(), "null"},
               // Plain decimals from 1e-6 up to below 1e13, exponent form beyond.
               {0.0001f, "0.0001"},
               {0.00001f, "0.00001"},
               {1e-6f, "0.000001"},
               {1e-7f, "1e-7"},
               {2.5e-8f, "2.5e-8"},
               {1234567.0f, "1234567.0"},
               {1e12f, "1000000000000.0"},
               {1e13f, "1e13"},
               {1.5e20f, "1.5e20"},
               {-0.0f, "-0.0"},
               {-12.25f, "-12.25"}};
  for (const auto& c : cases) {
    FusionConfig f;
    f.regex_weight = c.value;
    // The key before and the comma after the number pin both ends of it, so "1.0" cannot match
    // inside a longer number.
    EXPECT_NE(f.body().find(std::string("\"regex_weight\":") + c.text + ","), std::string::npos) << c.text;
  }
  OcrConfig o;
  o.language = "ar";
  EXPECT_NE(o.body().find(R"("language":"ar",)"), std::string::npos);
}

// Blanks are trimmed first, then the id is compared. The padded "urchade/gliner_multi-v2.1"
// therefore still becomes the default, and a string of blanks counts as empty. The match is on the
// whole id and is case-sensitive: "Urchade/..." and the "large" model pass through unchanged.
TEST(CoerceGlinerModel, NormalisesEmptyAndLegacyIds) {
  const std::string def(kDefaultGlinerModel);
  struct Case {
    const char* given;
    std::string expected;
  } cases[] = {
      {"", def},
      {"   \t", def},
      {"\xE2\x80\x83org/model\xC2\xA0", "org/model"},  // Unicode blanks trimmed
      {"  urchade/gliner_multi-v2.1 ", def},
      {"urchade/gliner_multi-v2.1-onnx", def},
      {"onnx-community/gliner_multi-v2.1-onnx", def},
      {"Urchade/gliner_multi-v2.1", "Urchade/gliner_multi-v2.1"},
      {"urchade/gliner_large-v2.1", "urchade/gliner_large-v2.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(coerce_gliner_model(c.given), c.expected) << c.given;
}

TEST(ResolvedLanguages, FollowTheListThenTheText) {
  // A list with entries wins and is returned untouched, even when they are blank. Only an empty
  // list lets the text count: " , ar ,\t,en , " splits into five pieces, of which the three blank
  // ones are dropped and the others trimmed. Text that is absent gives ar and en, while text that
  // is present but empty gives no language at all. Duplicates stay.
  struct Case {
    std::vector<std::string> languages;
    std::optional<std::string> language;
    std::vector<std::string> expected;
  } cases[] = {
      {{"fr"}, "ar,en", {"fr"}},
      {{}, std::nullopt, {"ar", "en"}},
      {{}, " , ar ,\t,en , ", {"ar", "en"}},
      {{}, "", {}},
      {{}, " , ,", {}},
      {{"", " "}, std::nullopt, {"", " "}},
      {{}, "ar,ar", {"ar", "ar"}},
  };
  for (const auto& c : cases) {
    OcrConfig o;
    o.languages = c.languages;
    o.language = c.language;
    EXPECT_EQ(o.resolved_languages(), c.expected);
  }
}

TEST(Routing, MapsExactActionNames) {
  ZorvinConfig z;  // absent-table value: enabled, all native
  // Only masking leaves the native side, so a wrong answer for "masking_export" or for
  // "ocr_process" shows that an action was tied to the wrong capability.
  z.masking = SidecarBackend::Python;
  z.models = SidecarBackend::Native;
  // Names must match in full and in case. "ocr_process_x", "PING", the bare capability name "ocr"
  // and the empty string are unknown, and unknown names go to Python.
  struct Case {
    const char* action;
    SidecarBackend expected;
  } cases[] = {
      {"ping", SidecarBackend::Native},          {"shutdown", SidecarBackend::Native},
      {"ocr_process", SidecarBackend::Native},   {"masking_export", SidecarBackend::Python},
      {"models_ensure", SidecarBackend::Native}, {"reload_config", SidecarBackend::Python},
      {"cleanup_temps", SidecarBackend::Python}, {"", SidecarBackend::Python},
      {"PING", SidecarBackend::Python},          {"ocr_process_x", SidecarBackend::Python},
      {"ocr", SidecarBackend::Python},
  };
  for (const auto& c : cases) EXPECT_EQ(z.backend_for_action(c.action), c.expected) << c.action;
  // The master switch outranks the capabilities: even "ping", which depends on none of them, now
  // goes to Python.
  z.enabled = false;
  EXPECT_EQ(z.backend_for_action("ping"), SidecarBackend::Python);
  EXPECT_EQ(to_string(SidecarBackend::Native), "native");
}

// The routing reads the action table zorvin's dispatcher serves. Every name
// zorvin serves is routed to it when its capability is "native", except
// these, which the desktop does not route by capability and so sends to the
// Python engine: "cleanup_temps" and "reload_config" (sent to each worker by
// its manager) and the four names zorvin answers "NOT_IMPLEMENTED".
TEST(Routing, AgreesWithTheActionTableZorvinServes) {
  const std::set<std::string_view> not_routed = {"cleanup_temps", "reload_config", "get_config",
                                                 "get_models",    "get_hardware",  "validate_document"};
  ZorvinConfig native;  // enabled, every capability native
  ZorvinConfig python;
  // With each capability on Python, what still comes out native is routed by no capability at all.
  // This list, too, is kept by hand.
  python.chunking = python.fusion = python.masking = python.gliner = python.models = python.ocr = python.slm =
      SidecarBackend::Python;
  for (const auto& a : orvek::protocol::all_actions()) {
    // The expectation comes from the exception list alone, so an action newly added to the table
    // must be routed, or be named in that list, for the test to pass.
    const bool expect_native = !not_routed.contains(a.name);
    EXPECT_EQ(a.routed, expect_native) << a.name;
    EXPECT_EQ(native.backend_for_action(a.name) == SidecarBackend::Native, expect_native) << a.name;
    // Core actions have no switch of their own: they stay native in the all-Python record unless
    // they are on the exception list.
    const bool core = a.capability == orvek::protocol::Capability::Core;
    EXPECT_EQ(python.backend_for_action(a.name) == SidecarBackend::Native, core && expect_native) << a.name;
  }
  // Each name of the list above is one zorvin serves.
  for (const std::string_view name : not_routed) EXPECT_NE(orvek::protocol::find_action(name), nullptr) << name;
}
}  // namespace
}  // namespace orvek::config
