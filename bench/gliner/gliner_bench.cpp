// Span-model benchmark.
//
// 1. Tokenizer: words per second of our tokenizer.json reader encoding 1 MB
//    of generated Arabic text as pre-split words, beside SentencePiece
//    (libsentencepiece) encoding the same words with the same model
//    (zorvin/tests/gliner/fixtures: spm.model and the tokenizer.json built
//    from it). Ratio > 1 means ours is faster.
// 2. One "gliner_detect" over 100 chunks with the fixture network, with the
//    time split into tokenize (words, pieces, feeds), run and decode.
//
//   bench_gliner           full run (quoted in reports)
//   bench_gliner --smoke   a few seconds' check, run by CI
#include <sentencepiece_processor.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <orvek/testkit/testkit.h>

#include "gliner/engine.h"
#include "gliner/prediction.h"
#include "gliner/runtime.h"
#include "gliner/tokenizer.h"

namespace fs = std::filesystem;
using namespace zorvin;
using Clock = std::chrono::steady_clock;

namespace {

// The array mixes words, punctuation and a number. Its length is read with std::size, so entries
// can be added freely, but any change alters the text drawn from the fixed seed and so the
// figures.
const char* kArabicWords[] = {
    "محمد",    "أحمد",       "عبدالله", "فاطمة",  "نورة",    "خالد",    "سلطان",  "الرياض", "جدة",      "مكة",
    "المدينة", "الدمام",     "المحكمة", "العامة", "القاضي",  "المدعي",  "المدعى", "عليه",   "المحامي",  "الطبيب",
    "وزارة",   "العدل",      "شركة",    "مؤسسة",  "هيئة",    "لجنة",    "رقم",    "الهوية", "الوطنية",  "الهاتف",
    "البريد",  "الإلكتروني", "عنوان",   "حساب",   "بنكي",    "آيبان",   "قضية",   "حكم",    "قرار",     "وكالة",
    "صك",      "معاملة",     "ملف",     "السجل",  "التجاري", "الضريبي", "ترخيص",  "مدينة",  "منطقة",    "دولة",
    "حي",      "شارع",       "طريق",    "الملك",  "فيصل",    "بن",      "سعود",   "آل",     "القحطاني", "العتيبي",
    "الشمري",  "الغامدي",    "في",      "من",     "إلى",     "على",     "عن",     "مع",     "هذا",      "هذه",
    "التي",    "الذي",       "كان",     "بتاريخ", "يوم",     "الأحد",   "الخميس", "عام",    "هجري",     "المملكة",
    "العربية", "السعودية",   "،",       ".",      "؟",       "1445"};
// Each letter is a string of its own because it takes two bytes in UTF-8; indexing a single char
// string would cut letters in half.
const char* kLetters[] = {"ا", "ب", "ت", "ث", "ج", "ح", "خ", "د", "ذ", "ر", "ز", "س", "ش", "ص",
                          "ض", "ط", "ظ", "ع", "غ", "ف", "ق", "ك", "ل", "م", "ن", "ه", "و", "ي"};

// Sentences of generated Arabic text, pre-split into words, totalling `bytes`.
std::vector<std::vector<std::string>> arabic_text(std::size_t bytes) {
  // With a fixed seed and plain remainders instead of library distributions, every run encodes the
  // same text, so figures from different runs can be compared.
  std::mt19937 rng(20240501);
  std::vector<std::vector<std::string>> sentences;
  std::size_t total = 0;
  // The size is checked only between sentences, so the text overshoots by up to one sentence; zero
  // bytes gives an empty result.
  while (total < bytes) {
    std::vector<std::string> s;
    // Sentences have 8 to 47 words.
    int n = 8 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      std::string w;
      // About one word in eight is built from 3 to 7 random letters.
      if (rng() % 8 == 0) {  // a name the vocabulary has never seen
        int letters = 3 + static_cast<int>(rng() % 5);
        for (int k = 0; k < letters; ++k) w += kLetters[rng() % std::size(kLetters)];
      } else {
        w = kArabicWords[rng() % std::size(kArabicWords)];
      }
      // The extra byte stands for the space between words: a four-letter Arabic word adds 8 + 1 =
      // 9. This must come before the move, which gives the string away.
      total += w.size() + 1;
      s.push_back(std::move(w));
    }
    sentences.push_back(std::move(s));
  }
  return sentences;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Returns 1 when a model fails to load or any compared word gets different ids, otherwise 0. Speed
// never affects the result.
int bench_tokenizer(bool smoke) {
  const fs::path dir = GLINER_FIXTURES;
  auto tok = gliner::Tokenizer::from_file(dir / "tokenizer.json");
  if (!tok) {
    std::fprintf(stderr, "tokenizer: %s\n", tok.error().c_str());
    return 1;
  }
  sentencepiece::SentencePieceProcessor sp;
  if (!sp.Load((dir / "spm.model").string()).ok()) {
    std::fprintf(stderr, "sentencepiece: cannot load spm.model\n");
    return 1;
  }
  const std::size_t bytes = smoke ? 64 * 1024 : 1024 * 1024;
  const int rounds = smoke ? 1 : 5;
  auto text = arabic_text(bytes);
  std::size_t words = 0;
  for (const auto& s : text) words += s.size();

  // Same ids from both, word by word, before timing anything.
  std::size_t mismatched = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(text.size(), 200); ++i) {
    auto enc = tok->encode_words(text[i], false);
    // Pieces arrive as one flat list, and word_ids tells which word each belongs to. Word ids 0,
    // 0, 1 put two ids in the first list and one in the second. A word without pieces keeps an
    // empty list and is still compared.
    std::vector<std::vector<int>> ours(text[i].size());
    for (std::size_t k = 0; k < enc->ids.size(); ++k)
      ours[static_cast<std::size_t>(enc->word_ids[k])].push_back(static_cast<int>(enc->ids[k]));
    for (std::size_t w = 0; w < text[i].size(); ++w) {
      std::vector<int> theirs;
      sp.Encode(text[i][w], &theirs).IgnoreError();
      if (theirs != ours[w]) ++mismatched;
    }
  }

  const gliner::Tokenizer cold = tok->without_cache();
  // The huge start values lose to the first round's time. Keeping the minimum discards rounds
  // slowed by other work on the machine.
  double best_ours = 1e30, best_cold = 1e30, best_spm = 1e30, best_spm_line = 1e30;
  // Adding up the id counts gives the encoding results a use, so the compiler has no ground to
  // drop the timed calls.
  std::size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    // All four variants run in every round, so a slow spell of the machine is less likely to hit
    // just one of them.
    auto t = Clock::now();
    for (const auto& s : text) sink += tok->encode_words(s, false)->ids.size();
    best_ours = std::min(best_ours, seconds_since(t));
    t = Clock::now();
    for (const auto& s : text) sink += cold.encode_words(s, false)->ids.size();
    best_cold = std::min(best_cold, seconds_since(t));
    t = Clock::now();
    std::vector<int> ids;
    for (const auto& s : text)
      for (const auto& w : s) {
        sp.Encode(w, &ids).IgnoreError();
        sink += ids.size();
      }
    best_spm = std::min(best_spm, seconds_since(t));
    // The lines are joined before the clock restarts, so building them isn't charged to
    // SentencePiece.
    std::vector<std::string> lines;
    for (const auto& s : text) {
      std::string line;
      for (const auto& w : s) line += (line.empty() ? "" : " ") + w;
      lines.push_back(std::move(line));
    }
    t = Clock::now();
    for (const auto& l : lines) {
      sp.Encode(l, &ids).IgnoreError();
      sink += ids.size();
    }
    best_spm_line = std::min(best_spm_line, seconds_since(t));
  }
  std::printf("tokenizer: %zu KiB of Arabic text, %zu words, best of %d rounds\n", bytes / 1024, words, rounds);
  std::printf("  ours (tokenizer.json, pre-split words)     %12.0f words/s\n", words / best_ours);
  std::printf("  ours without the word cache                %12.0f words/s\n", words / best_cold);
  std::printf("  sentencepiece, one Encode per word         %12.0f words/s\n", words / best_spm);
  // Whole sentences are encoded here, but the rate still divides the word count, which keeps the
  // unit equal to the rows above.
  std::printf("  sentencepiece, one Encode per sentence     %12.0f words/s  (no word ids)\n", words / best_spm_line);
  // Rates are inverse to times, so SentencePiece's time goes on top: 0.6 s against our 0.2 s
  // prints 3.00.
  std::printf("  ratio ours / sentencepiece per word        %12.2f\n", best_spm / best_ours);
  std::printf("  ratio ours / sentencepiece per sentence    %12.2f\n", best_spm_line / best_ours);
  std::printf("  ratio uncached ours / sentencepiece / word %12.2f\n", best_spm / best_cold);
  std::printf("  words whose ids differ from sentencepiece  %12zu (of the first 200 sentences)\n", mismatched);
  if (sink == 0) std::printf("\n");
  return mismatched == 0 ? 0 : 1;
}

int bench_detect(bool smoke) {
  const fs::path fixtures = GLINER_FIXTURES;
  // Declared before the engine and so destroyed after it: the model directory outlasts the engine
  // that loads from it.
  const orvek::testkit::ScratchDir scratch("bench-gliner");
  const fs::path dir = scratch.path();
  fs::copy_file(fixtures / "model.onnx", dir / "model.onnx");
  fs::copy_file(fixtures / "tokenizer.json", dir / "tokenizer.json");

  SidecarConfig config = SidecarConfig::defaults();
  config.gliner.model_dir = dir.string();
  const std::size_t chunk_count = smoke ? 10 : 100;
  // Each chunk joins three sentences. If the text holds fewer than three per chunk, the remainder
  // in the loop wraps round and later chunks reuse early sentences.
  auto text = arabic_text(chunk_count * 600);
  Json chunks = Json::array();
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < chunk_count; ++i) {
    std::string t;
    for (std::size_t k = 0; k < 3; ++k)
      for (const auto& w : text[(i * 3 + k) % text.size()]) t += (t.empty() ? "" : " ") + w;
    // The same strings go into the request and into this list, so the stage split below measures
    // the same input in the same order.
    texts.push_back(t);
    chunks.push_back(Json{{"id", "chunk_" + std::to_string(i)}, {"text", t}});
  }
  std::vector<std::string> labels(config.gliner.labels.begin(), config.gliner.labels.end());
  labels.push_back("المحكمة");
  Json payload{{"chunks", chunks}, {"labels", labels}};

  gliner::GlinerEngine engine;
  auto load_start = Clock::now();
  // Loading happens before the rounds and is timed apart, so the first request doesn't carry it.
  if (auto ok = engine.ensure_loaded(config, false); !ok) {
    std::fprintf(stderr, "load: %s\n", ok.error().message.c_str());
    return 1;
  }
  const double load_ms = seconds_since(load_start) * 1000;
  const int rounds = smoke ? 1 : 7;
  // Each round: the whole request, then the same batches through the
  // prediction call to split the time; medians over the rounds.
  std::vector<double> whole, tok_ms, run_ms, dec_ms;
  std::size_t entities = 0;
  // Must be above zero, since the batch loop advances by it.
  const std::size_t batch = config.gliner.batch_size;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    auto result = gliner::detect(config, engine, payload);
    whole.push_back(seconds_since(t) * 1000);
    if (!result) {
      std::fprintf(stderr, "detect: %s\n", result.error().message.c_str());
      return 1;
    }
    // Overwritten each round, so the report shows one request's count, not a sum.
    entities = (*result)["entities"].size();
    gliner::OnnxGliner::StageTimes round{};
    // The end is clamped for a short last batch: 10 chunks in batches of 4 give 4, 4 and 2.
    for (std::size_t first = 0; first < texts.size(); first += batch) {
      std::vector<std::string> part(texts.begin() + static_cast<std::ptrdiff_t>(first),
                                    texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), first + batch)));
      auto out = engine.model()->batch_predict_entities(part, labels, config.gliner.confidence_threshold);
      if (!out) return 1;
      // Read after each batch and added up, so a round's figures cover all chunks.
      const auto& st = engine.model()->last_stage_times();
      round.tokenize_ms += st.tokenize_ms;
      round.run_ms += st.run_ms;
      round.decode_ms += st.decode_ms;
    }
    tok_ms.push_back(round.tokenize_ms);
    run_ms.push_back(round.run_ms);
    dec_ms.push_back(round.decode_ms);
  }
  // Takes a copy, so sorting leaves the caller's order alone. Seven values give the fourth
  // smallest; the list must not be empty.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::size_t words = 0;
  for (const auto& t : texts) words += gliner::detail::split_words(t).size();
  std::printf("gliner_detect: %zu chunks (%zu words), %zu labels, batch size %zu, fixture network (load %.1f ms)\n",
              chunk_count, words, labels.size(), batch, load_ms);
  // Stage medians come from separate calls and are taken independently, so they need not add up to
  // this figure.
  std::printf("  whole request (median of %d) %9.2f ms, %zu entities\n", rounds, median(whole), entities);
  std::printf("  tokenize                     %9.2f ms\n", median(tok_ms));
  std::printf("  run                          %9.2f ms\n", median(run_ms));
  std::printf("  decode                       %9.2f ms\n", median(dec_ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Smoke mode is recognised only as the first argument and the tokenizer switch only as the last,
  // so "--smoke --tokenizer" sets both while the reverse order sets neither.
  bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  bool tokenizer_only = argc > 1 && std::strcmp(argv[argc - 1], "--tokenizer") == 0;
  int rc = bench_tokenizer(smoke);
  // The detection part runs even after a tokenizer failure, and the exit code is 1 if either
  // failed.
  if (!tokenizer_only) rc |= bench_detect(smoke);
  return rc;
}
