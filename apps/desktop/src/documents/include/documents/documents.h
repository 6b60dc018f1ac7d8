// Document import: what other areas include to read a user's document.
//
//   using namespace orvek::documents;
//   DocumentManager manager(config.documents, config.ocr);     // once, at start-up
//   auto doc = manager.extract_path(path, client, &sink, zorvin_serves_ocr);
//   if (doc) reply(to_json(*doc)); else reply(doc.error().to_json());
//
// - metadata.h: Document, Page, TextBlock, ProgressEvent, normalize_text
// - errors.h:   DocumentError (fourteen codes, user-safe messages), DocumentErrorPayload
// - manager.h:  DocumentManager, the import flow, RecognitionClient, EventSink, WorkerStarter
// - worker_recognition.h: RecognitionClient over a running worker's WorkerClient
// - txt.h, docx.h, pdf.h, pdf_ocr.h: the extractors, for callers that need one alone
// Internal to the area (import and masked export): xml_pull.h, docx_package.h, pdf_pages.h.
#pragma once

#include "documents/errors.h"
#include "documents/manager.h"
#include "documents/metadata.h"
#include "documents/worker_recognition.h"
