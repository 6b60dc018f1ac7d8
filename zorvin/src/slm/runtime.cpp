// Loading the GGUF model and generating with llama.cpp. Tested by
// tests/slm/runtime_test.cpp.
#include "slm/runtime.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <orvek/protocol/protocol.h>

#include <orvek/text/text.h>
#include "ggml-backend.h"
#include "llama.h"
#include "util/files.h"

#ifndef ORVEK_LLAMA_LIBDIR
#define ORVEK_LLAMA_LIBDIR ""
#endif

namespace zorvin::slm {
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kSmallestBudget = 16;
// A temperature of 0.01 still takes the most likely token; 0.02 samples.
constexpr float kGreedyAtOrBelow = 0.01f;
// Fixed, so that sampling does not draw a new random sequence on each call.
constexpr std::uint32_t kSeed = 1234;
// Measured from the end of prompt processing, so a slow prompt does not use it up.
constexpr std::chrono::seconds kTokenLoopCap{240};

// The llama.cpp backend is process-wide. load() claims this flag before initialising it, and the
// Backend destructor gives it back.
std::atomic<bool> g_backend_active{false};

// llama.cpp's log: warnings and errors go to standard error, the rest is
// dropped. The first error since the last clear_first_error() is kept so a
// failed call can report its cause (later errors only repeat that it failed).
struct LogState {
  // Guards the fields below, as log calls may come from several threads.
  std::mutex mutex;
  ggml_log_level last_level = GGML_LOG_LEVEL_NONE;
  bool in_first_error = false;
  std::string first_error;
};

LogState& log_state() {
  static LogState s;
  return s;
}

// A continuation carries no severity of its own and takes that of the message before it. The
// sequence error "a", continuation "b", error "c" prints all three but stores only "ab", because
// the second error finds first_error already filled.
void log_to_stderr(ggml_log_level level, const char* text, void*) {
  auto& s = log_state();
  std::lock_guard lock(s.mutex);
  const bool continued = level == GGML_LOG_LEVEL_CONT;
  if (continued) {
    level = s.last_level;
  } else {
    s.last_level = level;
    s.in_first_error = level == GGML_LOG_LEVEL_ERROR && s.first_error.empty();
  }
  if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;
  if (!text) return;
  if (s.in_first_error) s.first_error += text;
  std::fputs(text, stderr);
}

// Must run before each call whose failure is reported through first_error_or, or an older error
// would be given as the cause. Dropping in_first_error keeps a late continuation of that older
// message out too.
void clear_first_error() {
  auto& s = log_state();
  std::lock_guard lock(s.mutex);
  s.first_error.clear();
  s.in_first_error = false;
}

std::string first_error_or(std::string_view fallback) {
  auto& s = log_state();
  std::lock_guard lock(s.mutex);
  std::string text(orvek::text::trim(s.first_error));
  return text.empty() ? std::string(fallback) : text;
}

// A folder that cannot be read counts as holding none, so backend_dir moves on to its next choice.
bool holds_cpu_backend(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->path().filename().string().starts_with("libggml-cpu")) return true;
  }
  return false;
}

// ORVEK_LLAMA_BACKEND_DIR, else the program's own folder when it holds the
// CPU backends (an installed layout), else the build's library folder.
fs::path backend_dir() {
  // A variable that is set but empty is treated as unset.
  if (const char* env = std::getenv("ORVEK_LLAMA_BACKEND_DIR"); env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && holds_cpu_backend(exe.parent_path())) return exe.parent_path();
  return ORVEK_LLAMA_LIBDIR;
}

void load_backends_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The log callback goes in first so that messages from loading the backends pass through it as
    // well.
    llama_log_set(log_to_stderr, nullptr);
    const std::string dir = backend_dir().string();
    ggml_backend_load_all_from_path(dir.c_str());
  });
}

struct ContextDeleter {
  void operator()(llama_context* c) const { llama_free(c); }
};
struct SamplerDeleter {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
// Owns the arrays that llama_batch_init allocates, hence no copying: two owners would free them
// twice. The arguments ask for token ids rather than embeddings, with one sequence per token.
struct Batch {
  llama_batch batch;
  explicit Batch(std::int32_t capacity) : batch(llama_batch_init(capacity, 0, 1)) {}
  ~Batch() { llama_batch_free(batch); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Does not check the capacity; the caller resets n_tokens and adds no more than kBatchCapacity
  // entries. All tokens belong to sequence 0, and logits are requested only for entries that will
  // be sampled from.
  void add(llama_token token, llama_pos pos, bool logits) {
    const std::int32_t i = batch.n_tokens++;
    batch.token[i] = token;
    batch.pos[i] = pos;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = logits;
  }
};

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

// Leaves one processor free for the rest of the program: 8 available give 7 threads, and 1 gives
// 1. When neither source knows the count, the answer is 1.
std::int32_t generation_threads() {
  // The processors this process may run on (its affinity mask), else all.
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n > 1 ? static_cast<std::int32_t>(n - 1) : 1;
}

void LoadedGguf::ModelDeleter::operator()(llama_model* m) const { llama_model_free(m); }

LoadedGguf::Backend& LoadedGguf::Backend::operator=(Backend&& o) noexcept {
  if (this != &o) {
    this->~Backend();
    // The source gives up its claim, so the backend is freed once only.
    active = std::exchange(o.active, false);
  }
  return *this;
}

LoadedGguf::Backend::~Backend() {
  if (!active) return;
  llama_backend_free();
  // Cleared after the free, so another load cannot initialise the backend while it is still being
  // torn down.
  g_backend_active.store(false);
  active = false;
}

LoadedGguf::LoadedGguf(LoadedGguf&&) noexcept = default;
LoadedGguf& LoadedGguf::operator=(LoadedGguf&&) noexcept = default;
LoadedGguf::~LoadedGguf() = default;

// Only one model can be loaded at a time in the process; a second call fails until the first owner
// is gone. The path checks come after the backend claim, so their failures go through fail, which
// releases it.
std::expected<LoadedGguf, std::string> LoadedGguf::load(const fs::path& path) {
  load_backends_once();
  bool expected = false;
  if (!g_backend_active.compare_exchange_strong(expected, true))
    return std::unexpected(std::string("llama backend init: a language model is already loaded"));
  llama_backend_init();
  LoadedGguf loaded;
  // Set straight after the initialisation, so that each later return releases the backend through
  // its owner.
  loaded.backend_.active = true;

  const std::string text = path.string();
  auto fail = [&](std::string_view error) {
    loaded.backend_ = Backend{};  // release the backend first
    // File names need not be UTF-8; the message goes into a JSON reply.
    return std::unexpected(orvek::text::to_valid_utf8(fmt::format("failed to load SLM model '{}': {}", text, error)));
  };
  if (!orvek::text::is_valid_utf8(text)) return fail("path is not valid UTF-8");
  // c_str() would end at the NUL and name a different file.
  if (text.find('\0') != std::string::npos) return fail("path holds a NUL byte");

  // llama.cpp opens the file itself: a FIFO would block it, a device never end.
  if (auto file = files::open_regular(text); !file && file.error().os_code == 0) return fail(file.error().text);
  clear_first_error();
  llama_model* model = llama_model_load_from_file(text.c_str(), llama_model_default_params());
  if (!model) return fail(first_error_or("llama.cpp returned no model"));
  loaded.model_.reset(model);
  return loaded;
}

void LoadedGguf::set_clock(Clock clock) { clock_ = std::move(clock); }

// Creates a fresh context for each call, so no tokens of an earlier prompt remain. The steps are
// tokenise, check the fit, decode the prompt, then sample one token at a time.
std::expected<std::string, std::string> LoadedGguf::generate(const std::vector<ChatMessage>& messages,
                                                             std::int32_t max_tokens, float temperature) {
  using steady = std::chrono::steady_clock;
  const auto now = [this] { return clock_ ? clock_() : steady::now(); };
  // Reset first, so a failed call does not show the figures of the previous one.
  stats_ = {};
  if (!model_) return std::unexpected(std::string("llama context: no model loaded"));
  const std::string prompt = format_qwen_chat(messages);
  const std::int32_t threads = generation_threads();

  llama_context_params cparams = llama_context_default_params();
  cparams.n_ctx = kContextLength;
  cparams.n_threads = threads;
  cparams.n_threads_batch = threads;
  clear_first_error();
  std::unique_ptr<llama_context, ContextDeleter> ctx(llama_init_from_model(model_.get(), cparams));
  if (!ctx) return std::unexpected("llama context: " + first_error_or("llama.cpp returned no context"));

  const llama_vocab* vocab = llama_model_get_vocab(model_.get());
  // Lengths are passed as 32-bit integers; the bound also leaves room for the 8 spare slots.
  if (prompt.size() > static_cast<std::size_t>(INT32_MAX / 2))
    return std::unexpected(std::string("tokenize: prompt too large"));
  const auto prompt_len = static_cast<std::int32_t>(prompt.size());
  std::vector<llama_token> tokens(prompt.size() + 8);
  // The last two arguments add the model's own special tokens and let the chat markers in the
  // prompt be read as control tokens rather than plain text.
  std::int32_t n = llama_tokenize(vocab, prompt.data(), prompt_len, tokens.data(),
                                  static_cast<std::int32_t>(tokens.size()), true, true);
  // A negative result is the size needed: -900 means a retry with 900 slots. INT32_MIN signals an
  // overflow and cannot be negated.
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, prompt.data(), prompt_len, tokens.data(), static_cast<std::int32_t>(tokens.size()), true,
                       true);
  }
  if (n < 0) return std::unexpected(fmt::format("tokenize: llama_tokenize returned {}", n));
  if (n == 0) return std::unexpected(std::string("empty tokenized prompt"));
  tokens.resize(static_cast<std::size_t>(n));

  // Small, zero and negative requests become 16, while 17 and above are kept.
  std::int32_t budget = max_tokens >= kSmallestBudget + 1 ? max_tokens : kSmallestBudget;
  const std::uint32_t n_ctx = llama_n_ctx(ctx.get());
  // Reserves room for the full answer up front, so generation cannot run past the context. For a
  // context of 4096, a prompt of 3000 tokens fits with a budget of 1096 but not 1097. The sum is
  // 64-bit to avoid overflow.
  if (static_cast<std::int64_t>(n) + budget > static_cast<std::int64_t>(n_ctx))
    return std::unexpected(fmt::format("prompt too long for n_ctx={} (tokens={})", n_ctx, n));

  // The prompt goes in batches of at most 512 tokens; only its last token
  // asks for logits.
  Batch batch(kBatchCapacity);
  const auto prompt_start = now();
  // A prompt of 1100 tokens goes in as 512, 512 and 76, with positions running on from 0 to 1099.
  for (std::int32_t done = 0; done < n;) {
    batch.batch.n_tokens = 0;
    const std::int32_t take = std::min(kBatchCapacity, n - done);
    for (std::int32_t k = 0; k < take; ++k)
      batch.add(tokens[static_cast<std::size_t>(done + k)], done + k, done + k == n - 1);
    if (const std::int32_t rc = llama_decode(ctx.get(), batch.batch); rc != 0)
      return std::unexpected(fmt::format("llama_decode prompt: llama_decode returned {}", rc));
    done += take;
  }

  llama_sampler_chain_params sparams = llama_sampler_chain_default_params();
  sparams.no_perf = false;
  std::unique_ptr<llama_sampler, SamplerDeleter> chain(llama_sampler_chain_init(sparams));
  if (temperature > kGreedyAtOrBelow) {
    // Order matters: the temperature reshapes the scores before the seeded sampler picks from
    // them.
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(kSeed));
  } else {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  }

  // Kept across tokens because one piece can end in the middle of a multi-byte character, as often
  // happens with Arabic text.
  orvek::text::Utf8StreamDecoder decoder;
  std::string output;
  std::vector<char> piece(64);
  const auto start = now();
  stats_.prompt_tokens = n;
  stats_.prompt_ms = ms_between(prompt_start, start);
  llama_pos pos = n;
  for (;;) {
    // The last batch entry is the one that asked for logits: the end of the prompt on the first
    // pass, then the single token added below.
    const llama_token token = llama_sampler_sample(chain.get(), ctx.get(), batch.batch.n_tokens - 1);
    llama_sampler_accept(chain.get(), token);
    // The end token is neither added to the output nor counted.
    if (llama_vocab_is_eog(vocab, token)) break;

    std::int32_t len =
        llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, true);
    // The buffer grows to the reported size and keeps it for later tokens.
    if (len < 0 && len != INT32_MIN) {
      piece.resize(static_cast<std::size_t>(-len));
      len = llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, true);
    }
    if (len < 0) return std::unexpected(fmt::format("token_to_piece: llama_token_to_piece returned {}", len));
    output += decoder.feed(std::string_view(piece.data(), static_cast<std::size_t>(len)));
    ++stats_.generated_tokens;

    batch.batch.n_tokens = 0;
    // Feeds the token back at the next position and asks for logits, which the next pass samples
    // from.
    batch.add(token, pos, true);
    if (const std::int32_t rc = llama_decode(ctx.get(), batch.batch); rc != 0)
      return std::unexpected(fmt::format("llama_decode gen: llama_decode returned {}", rc));

    // Whole seconds are compared, so the loop goes on until 241 have passed. Like a spent budget,
    // this returns the text so far rather than an error.
    if (std::chrono::duration_cast<std::chrono::seconds>(now() - start) > kTokenLoopCap) break;
    if (--budget == 0) break;
    ++pos;
  }
  stats_.generation_ms = ms_between(start, now());
  return output;
}

}  // namespace zorvin::slm
