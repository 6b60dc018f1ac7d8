// Span prediction: words, pieces, feeds, one model run, scores and decoding.
// See runtime.h and prediction.h. Tested by tests/gliner/prediction_test.cpp.
#include "gliner/prediction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include <orvek/text/text.h>
#include "gliner/runtime.h"
#include "onig_regex.h"

namespace zorvin::gliner {

namespace detail {

std::vector<std::string> labels_prompt(const std::vector<std::string>& labels, const std::string& ent_token,
                                       const std::string& sep_token) {
  std::vector<std::string> prompt;
  prompt.reserve(labels.size() * 2 + 1);
  for (const auto& label : labels) {
    prompt.push_back(ent_token);
    prompt.push_back(label);
  }
  prompt.push_back(sep_token);
  return prompt;
}

std::vector<Word> split_words(const std::string& text) {
  // \w+(?:[-_]\w+)*|\S with word characters in the full Unicode sense:
  // oniguruma's \w lacks the Alphabetic letters outside L* and the joining
  // controls, so the class names them.
  static const auto pattern =
      OnigRegex::compile(R"([\w\p{Alphabetic}\x{200C}\x{200D}]+(?:[-_][\w\p{Alphabetic}\x{200C}\x{200D}]+)*|\S)");
  std::vector<Word> words;
  if (!pattern) return words;
  std::size_t pos = 0;
  while (auto m = pattern->find(text, pos)) {
    if (m->second == m->first) break;  // the pattern never matches empty; guard anyway
    words.push_back(Word{m->first, m->second});
    pos = m->second;
  }
  return words;
}

std::vector<std::int64_t> words_mask_row(const std::vector<std::int64_t>& word_ids, std::size_t prompt_words,
                                         const std::string& pooling) {
  enum class Pool { First, Last, All, None };
  Pool pool = pooling == "first"                        ? Pool::First
              : pooling == "last"                       ? Pool::Last
              : (pooling == "mean" || pooling == "max") ? Pool::All
                                                        : Pool::None;
  std::vector<std::int64_t> row(word_ids.size(), 0);
  const auto p = static_cast<std::int64_t>(prompt_words);
  for (std::size_t i = 0; i < word_ids.size(); ++i) {
    std::int64_t w = word_ids[i];
    if (w < p) continue;  // added token or prompt
    bool selected = false;
    switch (pool) {
      case Pool::First:
        selected = i == 0 || word_ids[i - 1] != w;
        break;
      case Pool::Last:
        selected = i + 1 == word_ids.size() || word_ids[i + 1] != w;
        break;
      case Pool::All:
        selected = true;
        break;
      case Pool::None:
        break;
    }
    if (selected) row[i] = w - p + 1;
  }
  return row;
}

float sigmoid(float x) {
  if (x > 30.0f) return 1.0f;
  float xp = std::max(x, -30.0f);
  return 1.0f / (1.0f + std::exp(-xp));
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

using Spans = std::vector<std::vector<PredictedSpan>>;

struct PieceRow {
  PieceOffsets offsets;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> word_ids;
  std::int64_t text_length = 0;
};

struct Feeds {
  std::size_t B = 0, L = 0, S = 0;  // S == 0: no piece has a counted word
  std::vector<std::int64_t> input_ids, attention_mask, words_mask, text_lengths, span_idx;
  std::vector<std::uint8_t> span_mask;
};

// The first output of a run as scores (sigmoid applied) with its shape.
struct Scores {
  std::vector<float> values;
  std::vector<std::int64_t> dims;
};

// The labels in their first order, each once.
std::vector<std::string> unique_labels(const std::vector<std::string>& raw_labels) {
  std::vector<std::string> labels;
  std::unordered_set<std::string> seen;
  for (const auto& l : raw_labels)
    if (seen.insert(l).second) labels.push_back(l);
  return labels;
}

// How many words from word `s` on make the next piece: all that are left
// when they fit with `head` tokens before and `tail` after, else those up to
// the last word with a token within max_len; never fewer than one.
// `first_token[w]` is the first token of word w, its last entry the count.
std::size_t words_that_fit(const std::vector<std::size_t>& first_token, std::size_t s, std::size_t head,
                           std::size_t tail, std::size_t max_len) {
  const std::size_t n = first_token.size() - 1;
  const std::size_t text_tokens = first_token[n] - first_token[s];
  std::size_t m;
  if (head + text_tokens + tail <= max_len) {
    m = n - s;
  } else if (head >= max_len || text_tokens == 0) {
    m = 1;
  } else {
    // The last token within the limit that belongs to a text word.
    std::size_t within = std::min(max_len - head, text_tokens);
    std::size_t target = first_token[s] + within;  // tokens [first_token[s], target) fit
    std::size_t w = s;
    while (first_token[w + 1] < target) ++w;
    m = w - s + 1;
  }
  return std::min(m, n - s);
}

// Cuts every non-blank text into pieces of whole words that fit max_len
// tokens with the template and the labels prompt, one row per piece.
//
// Each word is encoded on its own by the tokenizer, so the encoding of the
// prompt followed by any run of words is the template around the prompt's
// tokens and those words' tokens: the text is encoded once and the cuts are
// found on that encoding.
std::expected<std::vector<PieceRow>, std::string> cut_pieces(const std::vector<std::string>& texts,
                                                             const Tokenizer& tokenizer, const Encoding& prompt_enc,
                                                             std::size_t prompt_words, std::size_t max_len) {
  const auto tmpl = tokenizer.special_tokens_template();
  const std::size_t head = tmpl.before.size() + prompt_enc.ids.size();
  const std::size_t P = prompt_words;
  std::vector<PieceRow> rows;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    if (orvek::text::trim(text).empty()) continue;
    auto words = detail::split_words(text);
    if (words.empty()) continue;
    std::vector<std::string> word_texts;
    word_texts.reserve(words.size());
    for (const auto& w : words) word_texts.push_back(text.substr(w.start, w.end - w.start));
    auto enc = tokenizer.encode_words(word_texts, false);
    if (!enc) return std::unexpected("tokenize: " + enc.error());
    const std::size_t n = words.size();
    std::vector<std::size_t> first_token(n + 1, 0);  // tokens of word w: [first_token[w], first_token[w+1])
    {
      std::vector<std::size_t> count(n, 0);
      for (auto w : enc->word_ids)
        if (w >= 0 && static_cast<std::size_t>(w) < n) ++count[static_cast<std::size_t>(w)];
      for (std::size_t w = 0; w < n; ++w) first_token[w + 1] = first_token[w] + count[w];
    }
    for (std::size_t s = 0; s < n;) {
      const std::size_t m = words_that_fit(first_token, s, head, tmpl.after.size(), max_len);
      PieceRow row;
      row.offsets.text_index = t;
      row.ids.reserve(head + first_token[s + m] - first_token[s] + tmpl.after.size());
      for (auto id : tmpl.before) {
        row.ids.push_back(id);
        row.word_ids.push_back(-1);
      }
      for (std::size_t i = 0; i < prompt_enc.ids.size(); ++i) {
        row.ids.push_back(prompt_enc.ids[i]);
        row.word_ids.push_back(prompt_enc.word_ids[i]);
      }
      for (std::size_t w = s; w < s + m; ++w) {
        row.offsets.starts.push_back(words[w].start);
        row.offsets.ends.push_back(words[w].end);
        for (std::size_t k = first_token[w]; k < first_token[w + 1]; ++k) {
          row.ids.push_back(enc->ids[k]);
          row.word_ids.push_back(static_cast<std::int64_t>(P + (w - s)));
        }
      }
      for (auto id : tmpl.after) {
        row.ids.push_back(id);
        row.word_ids.push_back(-1);
      }
      if (row.ids.size() > max_len) {
        row.ids.resize(max_len);
        row.word_ids.resize(max_len);
      }
      rows.push_back(std::move(row));
      s += m;
    }
  }
  return rows;
}

// The network's input arrays for the rows, padded to the longest row and the
// most span pairs; sets each row's text length. Fails on a piece above the
// span-pair budget and on arrays too large to make.
std::expected<Feeds, std::string> build_feeds(std::vector<PieceRow>& rows, std::size_t prompt_words,
                                              const OnnxGlinerConfig& config, std::uint32_t pad) {
  const std::uint64_t max_width = config.max_width;
  Feeds f;
  f.B = rows.size();
  std::vector<std::vector<std::int64_t>> masks(rows.size());
  for (std::size_t b = 0; b < rows.size(); ++b) {
    auto& row = rows[b];
    masks[b] = detail::words_mask_row(row.word_ids, prompt_words, config.subtoken_pooling);
    std::int64_t largest = 0;
    for (auto v : masks[b]) largest = std::max(largest, v);
    row.text_length = std::min<std::int64_t>(largest, static_cast<std::int64_t>(row.offsets.starts.size()));
    f.L = std::max(f.L, row.ids.size());
    auto pairs = static_cast<unsigned __int128>(row.text_length) * max_width;
    if (pairs > kMaxSpanPairsPerPiece)
      return std::unexpected(fmt::format("span_idx shape: {} span pairs in one piece is above the budget of {}",
                                         static_cast<std::uint64_t>(std::min<unsigned __int128>(pairs, UINT64_MAX)),
                                         kMaxSpanPairsPerPiece));
    f.S = std::max(f.S, static_cast<std::size_t>(pairs));
  }
  if (f.S == 0) return f;  // nothing to score
  if (static_cast<unsigned __int128>(f.B) * f.S * 2 > (1u << 28))
    return std::unexpected(fmt::format("span_idx shape: {} x {} x 2 is too large", f.B, f.S));
  f.input_ids.assign(f.B * f.L, static_cast<std::int64_t>(pad));
  f.attention_mask.assign(f.B * f.L, 0);
  f.words_mask.assign(f.B * f.L, 0);
  f.text_lengths.assign(f.B, 0);
  f.span_idx.assign(f.B * f.S * 2, 0);
  f.span_mask.assign(f.B * f.S, 0);
  for (std::size_t b = 0; b < f.B; ++b) {
    const auto& row = rows[b];
    std::copy(row.ids.begin(), row.ids.end(), f.input_ids.begin() + static_cast<std::ptrdiff_t>(b * f.L));
    std::fill_n(f.attention_mask.begin() + static_cast<std::ptrdiff_t>(b * f.L), row.ids.size(), 1);
    std::copy(masks[b].begin(), masks[b].end(), f.words_mask.begin() + static_cast<std::ptrdiff_t>(b * f.L));
    f.text_lengths[b] = row.text_length;
    std::size_t k = 0;
    for (std::int64_t a = 0; a < row.text_length; ++a)
      for (std::uint64_t w = 0; w < max_width; ++w, ++k) {
        auto e = a + static_cast<std::int64_t>(w);
        f.span_idx[(b * f.S + k) * 2] = a;
        f.span_idx[(b * f.S + k) * 2 + 1] = e;
        f.span_mask[b * f.S + k] = e <= row.text_length - 1 ? 1 : 0;
      }
  }
  return f;
}

// One run of the network on the feeds it names among its inputs; its first
// output.
std::expected<onnx::ValuePtr, std::string> run_network(OrtSession* session, const std::vector<std::string>& input_names,
                                                       bool span_mask_is_bool, Feeds& f) {
  const OrtApi& api = onnx::api();
  OrtMemoryInfo* raw_mem = nullptr;
  if (auto err = onnx::take_status(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_mem));
      !err.empty())
    return std::unexpected("tensor input_ids: " + err);
  onnx::MemoryInfoPtr mem(raw_mem);
  std::vector<onnx::ValuePtr> values;
  std::vector<const char*> names;
  std::vector<std::int64_t> span_mask_i64;
  auto make = [&](const char* what, void* data, std::size_t bytes, std::vector<std::int64_t> shape,
                  ONNXTensorElementDataType type) -> std::expected<void, std::string> {
    OrtValue* v = nullptr;
    auto err = onnx::take_status(
        api.CreateTensorWithDataAsOrtValue(mem.get(), data, bytes, shape.data(), shape.size(), type, &v));
    if (!err.empty()) return std::unexpected(std::string("tensor ") + what + ": " + err);
    values.emplace_back(v);
    return {};
  };
  const auto B = static_cast<std::int64_t>(f.B), L = static_cast<std::int64_t>(f.L), S = static_cast<std::int64_t>(f.S);
  constexpr auto I64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  for (const auto& name : input_names) {
    std::expected<void, std::string> ok;
    if (name == "input_ids")
      ok = make("input_ids", f.input_ids.data(), f.input_ids.size() * 8, {B, L}, I64);
    else if (name == "attention_mask")
      ok = make("attention_mask", f.attention_mask.data(), f.attention_mask.size() * 8, {B, L}, I64);
    else if (name == "words_mask")
      ok = make("words_mask", f.words_mask.data(), f.words_mask.size() * 8, {B, L}, I64);
    else if (name == "text_lengths")
      ok = make("text_lengths", f.text_lengths.data(), f.text_lengths.size() * 8, {B, 1}, I64);
    else if (name == "span_idx")
      ok = make("span_idx", f.span_idx.data(), f.span_idx.size() * 8, {B, S, 2}, I64);
    else if (name == "span_mask" && span_mask_is_bool)
      ok = make("span_mask bool", f.span_mask.data(), f.span_mask.size(), {B, S}, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
    else if (name == "span_mask") {
      span_mask_i64.assign(f.span_mask.begin(), f.span_mask.end());
      ok = make("span_mask i64", span_mask_i64.data(), span_mask_i64.size() * 8, {B, S}, I64);
    } else
      continue;
    if (!ok) return std::unexpected(ok.error());
    names.push_back(name.c_str());
  }
  std::size_t outputs = 0;
  if (auto err = onnx::take_status(api.SessionGetOutputCount(session, &outputs)); !err.empty())
    return std::unexpected("run: " + err);
  if (outputs == 0) return std::unexpected("run: the model produced no outputs");
  OrtAllocator* allocator = nullptr;
  if (auto err = onnx::take_status(api.GetAllocatorWithDefaultOptions(&allocator)); !err.empty())
    return std::unexpected("run: " + err);
  char* raw_out_name = nullptr;
  if (auto err = onnx::take_status(api.SessionGetOutputName(session, 0, allocator, &raw_out_name)); !err.empty())
    return std::unexpected("run: " + err);
  std::string out_name(raw_out_name);
  allocator->Free(allocator, raw_out_name);
  std::vector<const OrtValue*> inputs;
  for (const auto& v : values) inputs.push_back(v.get());
  const char* out_names[] = {out_name.c_str()};
  OrtValue* raw_output = nullptr;
  if (auto err = onnx::take_status(
          api.Run(session, nullptr, names.data(), inputs.data(), inputs.size(), out_names, 1, &raw_output));
      !err.empty())
    return std::unexpected("run: " + err);
  if (raw_output == nullptr) return std::unexpected("run: the model produced no outputs");
  return onnx::ValuePtr(raw_output);
}

// The output as float32 scores through the sigmoid, with its shape; fails
// on anything but a float32 tensor whose shape fits its data.
std::expected<Scores, std::string> read_scores(OrtValue* output) {
  const OrtApi& api = onnx::api();
  int is_tensor = 0;
  if (auto err = onnx::take_status(api.IsTensor(output, &is_tensor)); !err.empty())
    return std::unexpected("extract logits: " + err);
  if (!is_tensor) return std::unexpected("extract logits: the first output is not a tensor");
  OrtTensorTypeAndShapeInfo* raw_shape = nullptr;
  if (auto err = onnx::take_status(api.GetTensorTypeAndShape(output, &raw_shape)); !err.empty())
    return std::unexpected("extract logits: " + err);
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> shape_info(
      raw_shape, [](OrtTensorTypeAndShapeInfo* p) { onnx::api().ReleaseTensorTypeAndShapeInfo(p); });
  ONNXTensorElementDataType type{};
  std::size_t rank = 0, count = 0;
  if (auto err = onnx::take_status(api.GetTensorElementType(shape_info.get(), &type)); !err.empty())
    return std::unexpected("extract logits: " + err);
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return std::unexpected("extract logits: the first output is not float32");
  if (auto err = onnx::take_status(api.GetDimensionsCount(shape_info.get(), &rank)); !err.empty())
    return std::unexpected("extract logits: " + err);
  Scores out;
  out.dims.resize(rank);
  if (auto err = onnx::take_status(api.GetDimensions(shape_info.get(), out.dims.data(), rank)); !err.empty())
    return std::unexpected("extract logits: " + err);
  if (auto err = onnx::take_status(api.GetTensorShapeElementCount(shape_info.get(), &count)); !err.empty())
    return std::unexpected("extract logits: " + err);
  unsigned __int128 product = 1;
  for (auto d : out.dims) {
    if (d < 0) return std::unexpected("logits array: negative dimension in the output shape");
    product *= static_cast<std::uint64_t>(d);
  }
  if (product != count) return std::unexpected("logits array: the output shape does not fit its data");
  float* data = nullptr;
  if (count > 0) {
    if (auto err = onnx::take_status(api.GetTensorMutableData(output, reinterpret_cast<void**>(&data))); !err.empty())
      return std::unexpected("extract logits: " + err);
  }
  out.values.assign(data, data + count);
  for (auto& x : out.values) x = detail::sigmoid(x);
  return out;
}

// Sets the rows, positions and classes of the scores: rank 3 as it stands,
// rank 4 with its two middle dimensions as one. False for any other rank,
// which carries no span scores.
bool score_shape(const std::vector<std::int64_t>& dims, DecodeInput& in) {
  if (dims.size() == 3) {
    in.score_rows = static_cast<std::size_t>(dims[0]);
    in.score_positions = static_cast<std::size_t>(dims[1]);
    in.score_classes = static_cast<std::size_t>(dims[2]);
    return true;
  }
  if (dims.size() == 4) {
    in.score_rows = static_cast<std::size_t>(dims[0]);
    in.score_positions = static_cast<std::size_t>(dims[1] * dims[2]);
    in.score_classes = static_cast<std::size_t>(dims[3]);
    return true;
  }
  return false;
}

}  // namespace

// In steps: unique_labels, cut_pieces and build_feeds (timed as
// tokenizing), run_network, then read_scores and decode_batch (decoding).
std::expected<Spans, std::string> OnnxGliner::batch_predict_entities(const std::vector<std::string>& texts,
                                                                     const std::vector<std::string>& raw_labels,
                                                                     float threshold) const {
  stage_times_ = {};
  if (texts.empty()) return Spans{};
  const std::vector<std::string> labels = unique_labels(raw_labels);
  Spans empty(texts.size());
  if (labels.empty()) return empty;

  auto t0 = Clock::now();
  const auto prompt = detail::labels_prompt(labels, config_.ent_token, config_.sep_token);
  auto prompt_enc = tokenizer_.encode_words(prompt, false);
  if (!prompt_enc) return std::unexpected("tokenize: " + prompt_enc.error());
  auto rows = cut_pieces(texts, tokenizer_, *prompt_enc, prompt.size(), config_.max_len);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return empty;
  auto feeds = build_feeds(*rows, prompt.size(), config_, pad_id_);
  if (!feeds) return std::unexpected(std::move(feeds.error()));
  if (feeds->S == 0) return empty;  // no piece has a counted word: nothing to score
  stage_times_.tokenize_ms = ms_since(t0);

  auto t1 = Clock::now();
  auto output = run_network(session_.get(), input_names_, span_mask_is_bool_, *feeds);
  if (!output) return std::unexpected(std::move(output.error()));
  stage_times_.run_ms = ms_since(t1);

  auto t2 = Clock::now();
  auto scores = read_scores(output->get());
  if (!scores) return std::unexpected(std::move(scores.error()));
  DecodeInput in;
  if (!score_shape(scores->dims, in)) {
    stage_times_.decode_ms = ms_since(t2);
    return empty;
  }
  std::vector<PieceOffsets> pieces;
  pieces.reserve(rows->size());
  for (auto& r : *rows) pieces.push_back(std::move(r.offsets));
  in.scores = scores->values;
  in.span_idx = feeds->span_idx;
  in.span_mask = feeds->span_mask;
  in.span_positions = feeds->S;
  in.text_lengths = feeds->text_lengths;
  in.pieces = &pieces;
  in.texts = &texts;
  in.labels = &labels;
  in.threshold = threshold;
  auto result = decode_batch(in);
  stage_times_.decode_ms = ms_since(t2);
  return result;
}

}  // namespace zorvin::gliner
