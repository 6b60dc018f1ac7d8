// The engine commands: chunking, fusion, span-model and language-model
// detection, their reloads and the info and health probes, each one request
// through the gateway with the capability's time-out (info and health: the
// worker client's default). The worker's reply envelope is the answer
// whatever its `success`; a gateway error text is the rejection, unchanged.
//
//   {"documentId": "d1", "chunks": [...], "labels": null} -> gliner_detect
//     sends {"chunks": [...], "document_id": "d1"} (no `labels`)
//
// Entered in the command table (table.cpp). Tested by
// tests/commands/engine_commands_test.cpp.
#pragma once

#include "commands/commands.h"

namespace orvek::commands {

asio::awaitable<Answer> chunk_document(Context& ctx, const Args& args);
asio::awaitable<Answer> fusion_merge(Context& ctx, const Args& args);
asio::awaitable<Answer> gliner_detect(Context& ctx, const Args& args);
asio::awaitable<Answer> slm_detect(Context& ctx, const Args& args);
asio::awaitable<Answer> gliner_reload_model(Context& ctx, const Args& args);
asio::awaitable<Answer> slm_reload_model(Context& ctx, const Args& args);
asio::awaitable<Answer> chunk_info(Context& ctx, const Args& args);
asio::awaitable<Answer> chunk_health(Context& ctx, const Args& args);
asio::awaitable<Answer> fusion_info(Context& ctx, const Args& args);
asio::awaitable<Answer> fusion_health(Context& ctx, const Args& args);
asio::awaitable<Answer> gliner_info(Context& ctx, const Args& args);
asio::awaitable<Answer> gliner_health(Context& ctx, const Args& args);
asio::awaitable<Answer> slm_info(Context& ctx, const Args& args);
asio::awaitable<Answer> slm_health(Context& ctx, const Args& args);
asio::awaitable<Answer> masking_info(Context& ctx, const Args& args);
asio::awaitable<Answer> masking_health(Context& ctx, const Args& args);

}  // namespace orvek::commands
