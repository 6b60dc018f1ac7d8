// Prompt evaluation and generation speed (tokens per second) of the
// language-model runtime (LoadedGguf::generate) beside a minimal decode loop
// written straight against llama.cpp, with the same model file, prompt,
// context length, thread count, batch size and greedy sampler, measured in
// the same run, alternating. Prints the medians and ours / baseline.
//
//   slm_bench [--smoke] [--runs N] [--prompt TOKENS] [--gen TOKENS] [--model FILE]
//
// The default model is the generated test model that never ends its answer,
// so every call uses its whole token budget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "llama.h"
#include "slm/prompt.h"
#include "slm/runtime.h"

using namespace zorvin::slm;
using steady = std::chrono::steady_clock;

namespace {

// Times two ways of answering the same prompt and compares their speeds. main builds one message
// list and passes it to ours as messages and to baseline as formatted text; each returns a Run
// with its counts, speeds and text. The speeds of every round are collected for the medians, while
// a and b keep only the last round. Those two must agree in text and token counts before any
// figure is printed.
struct Run {
  double prompt_tps = 0;
  double gen_tps = 0;
  std::int64_t prompt_tokens = 0;
  std::int64_t gen_tokens = 0;
  std::string text;
};

double ms(steady::time_point a, steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The baseline: what a caller of llama.cpp writes at the least.
Run baseline(llama_model* model, const std::string& prompt, int budget) {
  Run run;
  const llama_vocab* vocab = llama_model_get_vocab(model);
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = kContextLength;
  cp.n_threads = cp.n_threads_batch = generation_threads();
  llama_context* ctx = llama_init_from_model(model, cp);
  // Sized for at most one token per byte, with 8 to spare for special tokens the tokenizer adds.
  // The two true arguments below add those tokens and parse chat markers in the text as control
  // tokens.
  std::vector<llama_token> tokens(prompt.size() + 8);
  const int n = llama_tokenize(vocab, prompt.data(), static_cast<int>(prompt.size()), tokens.data(),
                               static_cast<int>(tokens.size()), true, true);
  llama_batch batch = llama_batch_init(kBatchCapacity, 0, 1);
  // Appends one token to the batch in sequence 0. It does not check the capacity, so callers reset
  // n_tokens and add at most kBatchCapacity tokens before decoding.
  auto add = [&](llama_token t, llama_pos pos, bool logits) {
    const int i = batch.n_tokens++;
    batch.token[i] = t;
    batch.pos[i] = pos;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = logits;
  };
  const auto t0 = steady::now();
  // Feeds the prompt in pieces that fit the batch. If the capacity were 512, 1200 tokens would go
  // as 512, 512 and 176, with logits requested only at position 1199, the one the first sample
  // needs.
  for (int done = 0; done < n;) {
    batch.n_tokens = 0;
    const int take = std::min(kBatchCapacity, n - done);
    for (int k = 0; k < take; ++k) add(tokens[done + k], done + k, done + k == n - 1);
    if (llama_decode(ctx, batch) != 0) std::abort();
    done += take;
  }
  llama_sampler_chain_params sp = llama_sampler_chain_default_params();
  sp.no_perf = false;
  llama_sampler* chain = llama_sampler_chain_init(sp);
  llama_sampler_chain_add(chain, llama_sampler_init_greedy());
  // Taken after the sampler is built, so that small cost falls into the prompt's time, not the
  // generation's.
  const auto t1 = steady::now();
  char piece[256];
  int generated = 0;
  for (llama_pos pos = n; generated < budget; ++pos) {
    // The last batch entry is the one with logits: the prompt's final token at first, then index
    // 0, as later batches hold a single token.
    const llama_token t = llama_sampler_sample(chain, ctx, batch.n_tokens - 1);
    llama_sampler_accept(chain, t);
    // An end token is neither counted nor added to the text.
    if (llama_vocab_is_eog(vocab, t)) break;
    const int len = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, true);
    if (len > 0) run.text.append(piece, static_cast<std::size_t>(len));
    ++generated;
    batch.n_tokens = 0;
    // The sampled token goes in at the next free position, starting at n, and its logits serve the
    // next round.
    add(t, pos, true);
    if (llama_decode(ctx, batch) != 0) std::abort();
  }
  const auto t2 = steady::now();
  llama_sampler_free(chain);
  llama_batch_free(batch);
  llama_free(ctx);
  run.prompt_tokens = n;
  run.gen_tokens = generated;
  // For example, 2048 tokens in 4000 ms give 512 tokens per second.
  run.prompt_tps = n / (ms(t0, t1) / 1000.0);
  run.gen_tps = generated / (ms(t1, t2) / 1000.0);
  return run;
}

// The speeds come from the runtime's own timings, not from a clock here, so last_stats must be
// read before the next generate call replaces them. A failed call ends the program.
Run ours(LoadedGguf& model, const std::vector<ChatMessage>& messages, int budget) {
  Run run;
  auto out = model.generate(messages, budget, 0.0f);
  if (!out) {
    std::fprintf(stderr, "generate failed: %s\n", out.error().c_str());
    std::exit(1);
  }
  const GenerationStats& s = model.last_stats();
  run.text = *out;
  run.prompt_tokens = s.prompt_tokens;
  run.gen_tokens = s.generated_tokens;
  run.prompt_tps = s.prompt_tokens / (s.prompt_ms / 1000.0);
  run.gen_tps = s.generated_tokens / (s.generation_ms / 1000.0);
  return run;
}

// Takes a copy because it sorts, and needs at least one value. An even count averages the middle
// two: 10, 20, 30, 40 gives 25.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A chunk prompt of the detection pass, grown to about `tokens` tokens.
std::vector<ChatMessage> prompt_of(int tokens) {
  // The loop below compares the size in bytes of the whole formatted prompt, instructions
  // included, with the target. It adds whole sentences, so the result can overshoot by part of
  // one, and text stays empty if the instructions alone reach the target.
  const std::string sentence = "حضر المدعي أحمد بن علي إلى محكمة جدة يوم الأحد. ";
  std::string text;
  while (static_cast<int>(
             format_qwen_chat(build_messages("c1", 1, text, {}, {}, {"شخص", "مدينة"}, "completion")).size()) < tokens)
    text += sentence;
  return build_messages("c1", 1, text, {}, {}, {"شخص", "مدينة"}, "completion");
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int runs = 15, prompt_tokens = 2048, gen_tokens = 1024;
  std::string model_path = SLM_BENCH_MODEL;
  for (int i = 1; i < argc; ++i) {
    // Advances i past the value so the loop does not read it as an option; an option in last place
    // gets an empty string.
    auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (!std::strcmp(argv[i], "--smoke"))
      smoke = true;
    else if (!std::strcmp(argv[i], "--runs"))
      runs = std::atoi(next());
    else if (!std::strcmp(argv[i], "--prompt"))
      prompt_tokens = std::atoi(next());
    else if (!std::strcmp(argv[i], "--gen"))
      gen_tokens = std::atoi(next());
    else if (!std::strcmp(argv[i], "--model"))
      model_path = next();
  }
  // Applied after all arguments are read, so --smoke overrides --runs, --prompt and --gen wherever
  // they stand.
  if (smoke) {
    runs = 1;
    prompt_tokens = 256;
    gen_tokens = 32;
  }

  auto loaded = LoadedGguf::load(model_path);  // also loads the CPU backends
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  // The baseline gets its own copy of the model. This load must follow the one above, which makes
  // the CPU backends available.
  llama_model* raw = llama_model_load_from_file(model_path.c_str(), llama_model_default_params());
  if (!raw) return 1;

  const auto messages = prompt_of(prompt_tokens);
  const std::string prompt = format_qwen_chat(messages);
  std::vector<double> our_p, our_g, base_p, base_g;
  Run a, b;
  if (!smoke) {  // warm-up
    ours(*loaded, messages, gen_tokens);
    baseline(raw, prompt, gen_tokens);
  }
  // Alternating the two spreads slow drift, such as heat or other load, over both sides.
  for (int r = 0; r < runs; ++r) {
    a = ours(*loaded, messages, gen_tokens);
    b = baseline(raw, prompt, gen_tokens);
    our_p.push_back(a.prompt_tps);
    our_g.push_back(a.gen_tps);
    base_p.push_back(b.prompt_tps);
    base_g.push_back(b.gen_tps);
  }
  // Speeds are comparable only if both did the same work; with greedy sampling, a differing text
  // means they did not.
  if (a.text != b.text || a.prompt_tokens != b.prompt_tokens || a.gen_tokens != b.gen_tokens) {
    std::fprintf(stderr, "runtime and baseline disagree\n");
    return 1;
  }
  auto best = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("slm runtime vs llama.cpp decode loop (%s, %d threads, %d runs; median, and best of the runs)\n",
              model_path.substr(model_path.find_last_of('/') + 1).c_str(), generation_threads(), runs);
  // The ratio divides the medians, ours by baseline, so above 1 means ours is faster: 95 against
  // 100 tok/s prints 0.950.
  std::printf("  prompt eval  %5lld tokens: ours %10.1f tok/s  baseline %10.1f tok/s  ratio %.3f  (best %.3f)\n",
              static_cast<long long>(a.prompt_tokens), median(our_p), median(base_p), median(our_p) / median(base_p),
              best(our_p) / best(base_p));
  std::printf("  generation   %5lld tokens: ours %10.1f tok/s  baseline %10.1f tok/s  ratio %.3f  (best %.3f)\n",
              static_cast<long long>(a.gen_tokens), median(our_g), median(base_g), median(our_g) / median(base_g),
              best(our_g) / best(base_g));
  llama_model_free(raw);
  return 0;
}
