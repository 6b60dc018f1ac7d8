// The engine commands: chunking, fusion, span-model and language-model
// detection, their reloads and the info and health probes, each one request
// through the gateway with the capability's time-out (info and health: the
// worker client's default). The worker's reply envelope is the answer
// whatever its `success`; a gateway error text is the rejection, unchanged.
//
//   {"documentId": "d1", "chunks": [...], "labels": null} -> gliner_detect
//     sends {"chunks": [...], "document_id": "d1"} (no `labels`)
//
// The entries at the end of this file join the command table (table.cpp).
// Tested by tests/commands/engine_commands_test.cpp.
#include "groups.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "gateway.h"
#include "python/manager.h"
#include "sidecar/manager.h"

namespace orvek::commands {
namespace {

using Json = worker::Json;

// Which section's time-out a request waits for.
enum class Section { Chunking, Gliner, Slm, Fusion };

// Copies the section's time-out while holding the config lock. The guard is local to this
// coroutine, so the lock is gone before the caller sends its request and a slow engine call does
// not keep the configuration locked. With no config the 1 is never waited for, since send() tests
// the same pointer before it routes anything.
asio::awaitable<std::uint64_t> section_timeout(Context& ctx, Section section) {
  if (!ctx.state.config) co_return 1;  // send() rejects the call
  auto c = co_await ctx.state.config->lock();
  std::uint64_t t = 0;
  // There is no default branch: a Section value without a case would leave t at 0 and end up as
  // one second below.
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
  // A configured 0 becomes 1, while 30 stays 30. The template argument is spelled out because t
  // and the literal 1 differ in type, which std::max cannot deduce.
  co_return std::max<std::uint64_t>(t, 1);
}

// Sends and answers: the reply envelope unchanged, or the gateway's text.
asio::awaitable<Answer> send(Context& ctx, std::string action, Json payload, worker::Timeout timeout) {
  // Only a partial state (tests of the router alone) lacks these.
  if (!ctx.state.python || !ctx.state.sidecar || !ctx.state.config)
    co_return Answer::error("engine workers are not available");
  // The reply holds a value whenever the gateway got an envelope, so a worker answer with
  // `success` false still takes the envelope branch; only a gateway failure takes the error
  // branch.
  auto reply = co_await route_ipc(ctx.state, std::move(action), std::move(payload), timeout);
  co_return reply ? Answer::envelope(*reply) : Answer::error(reply.error());
}

// Sends an empty object and reads no section, so the config lock is not taken for the time-out.
// The view is copied into a string because send() owns its action across suspension; the callers
// here pass literals, which outlive the call.
asio::awaitable<Answer> probe(Context& ctx, std::string_view action) {
  co_return co_await send(ctx, std::string(action), Json::object(), worker::kDefaultTimeout);
}

// A reload waits as long as a detection of the same section may. The time-out is read on each
// call, so a changed setting counts from the next reload.
asio::awaitable<Answer> reload(Context& ctx, std::string_view action, Section section) {
  const std::uint64_t t = co_await section_timeout(ctx, section);
  co_return co_await send(ctx, std::string(action), Json::object(), t);
}

}  // namespace

asio::awaitable<Answer> chunk_document(Context& ctx, const Args& args) {
  // The time-out comes first, and args is read only after that suspension. Both ctx and args are
  // references, so the caller must keep them alive until the awaitable has finished; the other
  // handlers rely on this too.
  const std::uint64_t t = co_await section_timeout(ctx, Section::Chunking);
  co_return co_await send(ctx, "chunk_document", args.payload(), t);
}

// Every argument is optional in kFusionMerge, so a merge may go out with only some of the entity
// lists, or none.
asio::awaitable<Answer> fusion_merge(Context& ctx, const Args& args) {
  const std::uint64_t t = co_await section_timeout(ctx, Section::Fusion);
  co_return co_await send(ctx, "fusion_merge", args.payload(), t);
}

asio::awaitable<Answer> gliner_detect(Context& ctx, const Args& args) {
  const std::uint64_t t = co_await section_timeout(ctx, Section::Gliner);
  co_return co_await send(ctx, "gliner_detect", args.payload(), t);
}

asio::awaitable<Answer> slm_detect(Context& ctx, const Args& args) {
  const std::uint64_t t = co_await section_timeout(ctx, Section::Slm);
  co_return co_await send(ctx, "slm_detect", args.payload(), t);
}

// The arguments are unnamed because the table entry declares none; the request body is empty.
asio::awaitable<Answer> gliner_reload_model(Context& ctx, const Args&) {
  co_return co_await reload(ctx, "gliner_reload_model", Section::Gliner);
}
asio::awaitable<Answer> slm_reload_model(Context& ctx, const Args&) {
  co_return co_await reload(ctx, "slm_reload_model", Section::Slm);
}

// The ten probes differ only in the action they name. Those for masking sit here as well, though
// they share no section time-out with the rest.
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

// The entries of this group, in the handler's order.
namespace {

using T = ArgType;
constexpr bool opt = true;
constexpr bool req = false;
// These bits name the same three members of the state that send() tests; a handler needing another
// one has to change both places.
constexpr std::uint8_t PNC = kPython | kSidecar | kConfig;

// In each row the first string is the caller's argument name and the last the key sent to the
// worker: `regexEntities` travels as `regex_entities`.
constexpr ArgSpec kFusionMerge[] = {
    {"documentId", T::Text, opt, "document_id"},          {"regexEntities", T::Json, opt, "regex_entities"},
    {"glinerEntities", T::Json, opt, "gliner_entities"},  {"slmNewEntities", T::Json, opt, "slm_new_entities"},
    {"slmRejectedIds", T::Json, opt, "slm_rejected_ids"}, {"slmValidatedIds", T::Json, opt, "slm_validated_ids"}};
// Only `chunks` is required, so a call giving nothing else sends just that key.
constexpr ArgSpec kSlmDetect[] = {{"documentId", T::Text, opt, "document_id"},
                                  {"chunks", T::Json, req, "chunks"},
                                  {"regexEntities", T::Json, opt, "regex_entities"},
                                  {"glinerEntities", T::Json, opt, "gliner_entities"},
                                  {"targetEntities", T::Json, opt, "target_entities"}};
constexpr ArgSpec kGlinerDetect[] = {{"documentId", T::Text, opt, "document_id"},
                                     {"chunks", T::Json, req, "chunks"},
                                     {"labels", T::Json, opt, "labels"},
                                     {"regexEntities", T::Json, opt, "regex_entities"}};
// Unlike the detection commands, chunking requires `documentId`; only `strategy` may be left out.
constexpr ArgSpec kChunkDocument[] = {{"documentId", T::Text, req, "document_id"},
                                      {"pages", T::Json, req, "pages"},
                                      {"strategy", T::Text, opt, "strategy"}};

// The leading numbers rise but leave gaps (6 is followed by 15), so they are not positions in this
// array. An empty argument list pairs with the handlers that ignore their Args.
const CommandEntry kEngineCommands[] = {
    {5, "masking_info", PNC, {}, masking_info, "ReplyEnvelope<MaskingInfo>"},
    {6, "masking_health", PNC, {}, masking_health, "ReplyEnvelope<Record<string, unknown>>"},
    {15, "fusion_merge", PNC, kFusionMerge, fusion_merge, "ReplyEnvelope<FusionMergeResult>"},
    {16, "fusion_info", PNC, {}, fusion_info, "ReplyEnvelope<Record<string, unknown>>"},
    {17, "fusion_health", PNC, {}, fusion_health, "ReplyEnvelope<Record<string, unknown>>"},
    {20, "slm_reload_model", PNC, {}, slm_reload_model, "ReplyEnvelope<Record<string, unknown>>"},
    {21, "slm_detect", PNC, kSlmDetect, slm_detect, "ReplyEnvelope<SlmDetectResult>"},
    {22, "slm_info", PNC, {}, slm_info, "ReplyEnvelope<Record<string, unknown>>"},
    {23, "slm_health", PNC, {}, slm_health, "ReplyEnvelope<Record<string, unknown>>"},
    {26, "gliner_reload_model", PNC, {}, gliner_reload_model, "ReplyEnvelope<Record<string, unknown>>"},
    {27, "gliner_detect", PNC, kGlinerDetect, gliner_detect, "ReplyEnvelope<GlinerDetectResult>"},
    {28, "gliner_info", PNC, {}, gliner_info, "ReplyEnvelope<Record<string, unknown>>"},
    {29, "gliner_health", PNC, {}, gliner_health, "ReplyEnvelope<Record<string, unknown>>"},
    {40, "chunk_info", PNC, {}, chunk_info, "ReplyEnvelope<Record<string, unknown>>"},
    {41, "chunk_health", PNC, {}, chunk_health, "ReplyEnvelope<Record<string, unknown>>"},
    {42, "chunk_document", PNC, kChunkDocument, chunk_document, "ReplyEnvelope<ChunkDocumentResult>"},
};
// Adding or removing an entry without changing the declared count stops the build.
static_assert(std::size(kEngineCommands) == kEngineCommandCount);

}  // namespace

// The span refers to the static array above without copying it, so it stays valid after the call
// returns.
std::span<const CommandEntry> engine_commands() { return kEngineCommands; }

}  // namespace orvek::commands
