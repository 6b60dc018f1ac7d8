// The masked-export, demask and mapping-protection commands.
//
// masking_export masks a document's text with the given entities:
//   {"format": "txt", "text": "Ali 0501234567", "entities": [...]}
//     -> "masking_export" {"entities", "format": "txt", "text"} to the worker
//        that serves masking; its reply envelope is the answer, unchanged
//   {"format": "json", ...} (any text format but txt)
//     -> the same, but the JSON document in data.content is written again
//        without originals: entities keep id, label, replacement, start, end,
//        page, chunk, confidence, source(s), status and rule; mapping entries
//        lose `original` (data.mapping itself stays, for demasking)
//   {"format": "PDF", "pages": [...], "entities": [...]} with zorvin serving masking
//     -> "masking_apply" (no `format` key) to zorvin; the file is built here
//        and answered in an envelope of our own: fresh id, version "1.0",
//        data {content (Base64), encoding "base64", format, mapping,
//        mime_type, mode, path null, report}, or success false with
//        {"EXPORT_FAILED", message}; an in-place DOCX is checked with every
//        enabled rule of the shared rule engine outside its body
//   a PDF or DOCX while the Python engine serves masking
//     -> the Python engine's own "masking_export", reply unchanged
// masking_demask sends "masking_demask" {mapping, format (lower-cased,
// "text" by default), text}; the document form ("document", "docx") first
// checks `sourcePath` and adds its canonical path as `source_path`.
// protect_demask_mapping / unprotect_demask_mapping seal or open the
// `original` of each entry of `mapping` with the user's mapping key, kept
// under the data folder of the runtime paths; they answer the list of
// entries, or reject with "crypto: " and the reason.
//
// Rejections: argument errors (before anything runs), the path checks' texts,
// "masked DOCX path required for document demask", "document demask requires
// a .docx path", "masking_apply returned empty data", and the gateway's error
// texts unchanged. Path checks, key loading and file building run on the
// blocking pool, never on a runtime thread. No state is kept between calls.
// Entered in the command table (table.cpp). Tested by
// tests/commands/export_commands_test.cpp.
#pragma once

#include "commands/commands.h"

namespace orvek::crypto {
class CredentialStore;
}

namespace orvek::commands {

asio::awaitable<Answer> masking_export(Context& ctx, const Args& args);
asio::awaitable<Answer> masking_demask(Context& ctx, const Args& args);
asio::awaitable<Answer> protect_demask_mapping(Context& ctx, const Args& args);
asio::awaitable<Answer> unprotect_demask_mapping(Context& ctx, const Args& args);

namespace testing {
// Puts `store` in place of the session's credential store for the mapping
// commands (null: the session's store again). Tests only; not synchronised
// with calls in flight.
void set_mapping_credential_store(crypto::CredentialStore* store);
}  // namespace testing

}  // namespace orvek::commands
