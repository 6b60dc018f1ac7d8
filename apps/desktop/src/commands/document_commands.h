// The document commands: picking files in the native open dialog, checking a
// path as an import would, importing one file with progress events, and
// stopping a running import; and the getters of the [documents] and
// [chunking] sections.
//
//   {"path": "/home/u/scan.png"} -> extract_document
//     events  document_loading 5, document_extracting 15/40/90, document_completed 100
//     answer  {"document_id": …, "metadata": {…}, "pages": [{"page_number": 1, …}]}
//   {"path": "/nope.txt"} -> rejected with {"error": "FILE_NOT_FOUND", "message": "nope.txt"}
//
// An import checks the path under the DocumentManager lock, starts the
// worker that serves recognition (zorvin or the Python engine) with no
// DocumentManager lock held, then holds that lock for the whole extraction,
// which runs on the blocking pool; imports therefore run one at a time.
// "cancel_document_extraction" sets the shared cancel flag without the lock.
// Entered in the command table (table.cpp). Tested by
// tests/commands/document_commands_test.cpp.
#pragma once

#include "commands/commands.h"

namespace orvek::commands {

asio::awaitable<Answer> select_document(Context& ctx, const Args& args);
asio::awaitable<Answer> select_multiple_documents(Context& ctx, const Args& args);
asio::awaitable<Answer> validate_document_path(Context& ctx, const Args& args);
asio::awaitable<Answer> extract_document(Context& ctx, const Args& args);
asio::awaitable<Answer> cancel_document_extraction(Context& ctx, const Args& args);
asio::awaitable<Answer> get_documents_config(Context& ctx, const Args& args);
asio::awaitable<Answer> get_chunking_config(Context& ctx, const Args& args);

}  // namespace orvek::commands
