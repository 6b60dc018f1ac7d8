// The engine commands over the gateway.
// Tested by tests/commands/engine_commands_test.cpp.
#include "engine_commands.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "gateway.h"
#include "python/manager.h"
#include "sidecar/manager.h"

namespace orvek::commands {
namespace {

using Json = python::Json;

// Which section's time-out a request waits for.
enum class Section { Chunking, Gliner, Slm, Fusion };

asio::awaitable<std::uint64_t> section_timeout(Context& ctx, Section section) {
  if (!ctx.state.config) co_return 1;  // send() rejects the call
  auto c = co_await ctx.state.config->lock();
  std::uint64_t t = 0;
  switch (section) {
    case Section::Chunking:
      t = c->chunking.timeout_seconds;
      break;
    case Section::Gliner:
      t = c->gliner.timeout_seconds;
      break;
    case Section::Slm:
      t = c->slm.timeout_seconds;
      break;
    case Section::Fusion:
      t = c->fusion.timeout_seconds;
      break;
  }
  co_return std::max<std::uint64_t>(t, 1);
}

// Sends and answers: the reply envelope unchanged, or the gateway's text.
// timeout 0: the worker client's default.
asio::awaitable<Answer> send(Context& ctx, std::string action, Json payload, std::uint64_t timeout) {
  // Only a partial state (tests of the router alone) lacks these.
  if (!ctx.state.python || !ctx.state.sidecar || !ctx.state.config)
    co_return Answer::error("engine workers are not available");
  auto reply = co_await route_ipc(ctx.state, std::move(action), std::move(payload), timeout);
  co_return reply ? Answer::envelope(*reply) : Answer::error(reply.error());
}

// key = the given JSON value, when given (absent or null: left out).
void put_json(Json& payload, const char* key, const Args& args, std::string_view arg) {
  if (auto v = args.json(arg); v && !v->is_null()) payload[key] = std::move(*v);
}
void put_text(Json& payload, const char* key, const Args& args, std::string_view arg) {
  if (auto v = args.text(arg)) payload[key] = std::move(*v);
}

asio::awaitable<Answer> probe(Context& ctx, std::string_view action) {
  co_return co_await send(ctx, std::string(action), Json::object(), 0);
}

asio::awaitable<Answer> reload(Context& ctx, std::string_view action, Section section) {
  const std::uint64_t t = co_await section_timeout(ctx, section);
  co_return co_await send(ctx, std::string(action), Json::object(), t);
}

}  // namespace

asio::awaitable<Answer> chunk_document(Context& ctx, const Args& args) {
  const std::uint64_t t = co_await section_timeout(ctx, Section::Chunking);
  Json payload = Json::object();
  payload["document_id"] = args.text("documentId").value_or("");
  payload["pages"] = args.json("pages").value_or(Json());
  put_text(payload, "strategy", args, "strategy");
  co_return co_await send(ctx, "chunk_document", std::move(payload), t);
}

asio::awaitable<Answer> fusion_merge(Context& ctx, const Args& args) {
  const std::uint64_t t = co_await section_timeout(ctx, Section::Fusion);
  Json payload = Json::object();
  put_text(payload, "document_id", args, "documentId");
  put_json(payload, "regex_entities", args, "regexEntities");
  put_json(payload, "gliner_entities", args, "glinerEntities");
  put_json(payload, "slm_new_entities", args, "slmNewEntities");
  put_json(payload, "slm_rejected_ids", args, "slmRejectedIds");
  put_json(payload, "slm_validated_ids", args, "slmValidatedIds");
  co_return co_await send(ctx, "fusion_merge", std::move(payload), t);
}

asio::awaitable<Answer> gliner_detect(Context& ctx, const Args& args) {
  const std::uint64_t t = co_await section_timeout(ctx, Section::Gliner);
  Json payload = Json::object();
  payload["chunks"] = args.json("chunks").value_or(Json());  // exactly as received, null included
  put_text(payload, "document_id", args, "documentId");
  put_json(payload, "labels", args, "labels");
  put_json(payload, "regex_entities", args, "regexEntities");
  co_return co_await send(ctx, "gliner_detect", std::move(payload), t);
}

asio::awaitable<Answer> slm_detect(Context& ctx, const Args& args) {
  const std::uint64_t t = co_await section_timeout(ctx, Section::Slm);
  Json payload = Json::object();
  payload["chunks"] = args.json("chunks").value_or(Json());
  put_text(payload, "document_id", args, "documentId");
  put_json(payload, "regex_entities", args, "regexEntities");
  put_json(payload, "gliner_entities", args, "glinerEntities");
  put_json(payload, "target_entities", args, "targetEntities");
  co_return co_await send(ctx, "slm_detect", std::move(payload), t);
}

asio::awaitable<Answer> gliner_reload_model(Context& ctx, const Args&) {
  co_return co_await reload(ctx, "gliner_reload_model", Section::Gliner);
}
asio::awaitable<Answer> slm_reload_model(Context& ctx, const Args&) {
  co_return co_await reload(ctx, "slm_reload_model", Section::Slm);
}

asio::awaitable<Answer> chunk_info(Context& ctx, const Args&) { co_return co_await probe(ctx, "chunk_info"); }
asio::awaitable<Answer> chunk_health(Context& ctx, const Args&) { co_return co_await probe(ctx, "chunk_health"); }
asio::awaitable<Answer> fusion_info(Context& ctx, const Args&) { co_return co_await probe(ctx, "fusion_info"); }
asio::awaitable<Answer> fusion_health(Context& ctx, const Args&) { co_return co_await probe(ctx, "fusion_health"); }
asio::awaitable<Answer> gliner_info(Context& ctx, const Args&) { co_return co_await probe(ctx, "gliner_info"); }
asio::awaitable<Answer> gliner_health(Context& ctx, const Args&) { co_return co_await probe(ctx, "gliner_health"); }
asio::awaitable<Answer> slm_info(Context& ctx, const Args&) { co_return co_await probe(ctx, "slm_info"); }
asio::awaitable<Answer> slm_health(Context& ctx, const Args&) { co_return co_await probe(ctx, "slm_health"); }
asio::awaitable<Answer> masking_info(Context& ctx, const Args&) { co_return co_await probe(ctx, "masking_info"); }
asio::awaitable<Answer> masking_health(Context& ctx, const Args&) { co_return co_await probe(ctx, "masking_health"); }

}  // namespace orvek::commands
