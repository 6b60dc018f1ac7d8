// The language-model runtime: finds the GGUF chat model, loads it through
// llama.cpp and turns chat turns into the model's answer text.
//
//   auto path = resolve_gguf_path(config.slm.model_path);   // nullopt: none found
//   auto model = LoadedGguf::load(*path);                  // or an error text
//   auto answer = model->generate(turns, 512, 0.1f);       // text, or an error text
//
// Everything runs on the CPU. The first load also loads llama.cpp's CPU
// backends, once per process, from the folder named by
// ORVEK_LLAMA_BACKEND_DIR, else the program's own folder when it holds them,
// else the folder the build was linked against; and it routes llama.cpp's log
// to standard error, keeping warnings and errors only.
//
// Not thread safe: one caller at a time (zorvin's request thread).
// Tested by tests/slm/runtime_test.cpp and tests/slm/lookup_test.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "slm/prompt.h"

struct llama_model;

namespace zorvin::slm {

// Readings of a monotonic clock; tests replace it to step time.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Anything that answers chat turns. LoadedGguf is the real one; the
// detection pass and its tests only see this interface.
class Generator {
 public:
  virtual ~Generator() = default;
  // The generated text exactly as produced, or an error text.
  [[nodiscard]] virtual std::expected<std::string, std::string> generate(const std::vector<ChatMessage>& messages,
                                                                         std::int32_t max_tokens,
                                                                         float temperature) = 0;
};

// Where the last generation spent its time (benchmarks).
struct GenerationStats {
  std::int64_t prompt_tokens = 0;
  std::int64_t generated_tokens = 0;
  double prompt_ms = 0;      // prompt evaluation
  double generation_ms = 0;  // the token loop
};

inline constexpr const char* kPreferredGguf = "Qwen2.5-3B-Instruct-Q4_K_M.gguf";
inline constexpr std::uint32_t kContextLength = 4096;
inline constexpr std::int32_t kBatchCapacity = 512;

// The model file: the configured path, else $MODEL_PATH/slm or
// $ORVEK_MODELS__DIRECTORY/slm, searched as described in runtime.cpp.
[[nodiscard]] std::optional<std::filesystem::path> resolve_gguf_path(const std::string& configured);

// The model file at `path` (a *.gguf file) or directly under it (the
// preferred file name first, then the first *.gguf entry listed).
[[nodiscard]] std::optional<std::filesystem::path> gguf_under(const std::filesystem::path& path);

// max(logical processors - 1, 1), counting the processors this process may
// run on; 1 when that count cannot be read.
[[nodiscard]] std::int32_t generation_threads();

// A loaded model. At most one is alive at a time: loading another while one
// lives fails with "llama backend init: ...". Movable, not copyable.
class LoadedGguf final : public Generator {
 public:
  // "llama backend init: {error}" or "failed to load SLM model '{path}': {error}".
  [[nodiscard]] static std::expected<LoadedGguf, std::string> load(const std::filesystem::path& path);

  LoadedGguf(LoadedGguf&&) noexcept;
  LoadedGguf& operator=(LoadedGguf&&) noexcept;
  ~LoadedGguf() override;

  // Each call builds and frees its own 4,096-token context, batch and
  // sampler chain. Budget: max_tokens, at least 16. Greedy at temperature
  // 0.01 or below, else temperature + distribution seeded 1234. Stops at the
  // end-of-generation token, at the budget, or after 240 s of token loop.
  [[nodiscard]] std::expected<std::string, std::string> generate(const std::vector<ChatMessage>& messages,
                                                                 std::int32_t max_tokens, float temperature) override;

  // The clock of the 240-second cap (steady_clock by default).
  void set_clock(Clock clock);
  [[nodiscard]] const GenerationStats& last_stats() const { return stats_; }

 private:
  struct ModelDeleter {
    void operator()(llama_model* m) const;
  };
  // Ends the process-wide backend when destroyed.
  struct Backend {
    bool active = false;
    Backend() = default;
    Backend(Backend&& o) noexcept : active(std::exchange(o.active, false)) {}
    Backend& operator=(Backend&& o) noexcept;
    ~Backend();
  };
  LoadedGguf() = default;

  // Destroyed in reverse order: the backend ends first, then the model is freed.
  std::unique_ptr<llama_model, ModelDeleter> model_;
  Backend backend_;
  Clock clock_;
  GenerationStats stats_;
};

}  // namespace zorvin::slm
