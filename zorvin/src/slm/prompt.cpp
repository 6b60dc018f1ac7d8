// Prompts of the language model. Tested by tests/slm/prompt_test.cpp.
#include "slm/prompt.h"

#include <orvek/text/text.h>
#include "entity/record.h"

namespace zorvin::slm {
namespace {

// Serves each mode other than "review" and "both". Its schema names new_entities alone and must
// stay in step with schema_text, whose text a repair request repeats to the model.
constexpr std::string_view kCompletionPrompt =
    "You are a PII recall completer for Saudi legal documents.\n"
    "You receive chunk text and entities already found by regex and GLiNER.\n"
    "Your job: extract missing entities of the allowed types that are not already listed.\n"
    "Rules:\n"
    "- Return ONLY a single JSON object. No markdown. No commentary.\n"
    "- Do not copy prior detections into new_entities.\n"
    "- Do not rewrite or summarize the document.\n"
    "- Do not validate or reject prior detections.\n"
    "- Labels must be one of target_entities.\n"
    "- Each new_entities item must be an exact substring of the chunk: chunk[start:end] == text.\n"
    "- Prefer high-recall candidates; moderate confidence (0.5-0.9) is acceptable.\n"
    "- new_entities items: label, text, start, end, confidence (0-1), reason.\n"
    "Schema:\n"
    "{\"new_entities\":[]}\n";

// Offsets are optional here, whereas the completion prompt demands exact ones. The keys of its
// schema are the three lists that parse_slm_output reads.
constexpr std::string_view kReviewPrompt =
    "You are a PII entity reviewer for Saudi legal documents.\n"
    "You receive chunk text and entities already found by regex and GLiNER.\n"
    "Your job:\n"
    "1. Validate prior detections (confirm correct ones).\n"
    "2. Reject obvious false positives.\n"
    "3. Suggest missing entities of the allowed types.\n"
    "Rules:\n"
    "- Return ONLY a single JSON object. No markdown. No commentary.\n"
    "- Do not repeat confirmed entities in new_entities.\n"
    "- Do not rewrite or summarize the document.\n"
    "- new_entities items: label, text, reason, confidence (0-1). Optional start/end offsets in the chunk.\n"
    "- rejected_entities items: entity_id, reason.\n"
    "- validated_entities items: entity_id.\n"
    "Schema:\n"
    "{\"new_entities\":[],\"rejected_entities\":[],\"validated_entities\":[]}\n";

// Combines the two jobs, with extraction first and the verdicts on prior detections optional. It
// shares the three-list schema of the review prompt.
constexpr std::string_view kBothPrompt =
    "You are a PII recall completer and reviewer for Saudi legal documents.\n"
    "You receive chunk text and entities already found by regex and GLiNER.\n"
    "Your job:\n"
    "1. Extract missing entities of the allowed types that are not already listed.\n"
    "2. Optionally validate prior detections that are clearly correct.\n"
    "3. Optionally reject obvious false positives.\n"
    "Rules:\n"
    "- Return ONLY a single JSON object. No markdown. No commentary.\n"
    "- Do not copy prior detections into new_entities.\n"
    "- Do not rewrite or summarize the document.\n"
    "- Labels for new_entities must be one of target_entities.\n"
    "- Prefer exact substring spans: chunk[start:end] == text.\n"
    "- Prefer high-recall missing candidates; moderate confidence is acceptable.\n"
    "- new_entities items: label, text, start, end, confidence (0-1), reason.\n"
    "- rejected_entities items: entity_id, reason.\n"
    "- validated_entities items: entity_id.\n"
    "Schema:\n"
    "{\"new_entities\":[],\"rejected_entities\":[],\"validated_entities\":[]}\n";

// Ends in a space because repair_messages appends the schema text directly, then a full stop.
constexpr std::string_view kRepairLead =
    "Your previous reply was not valid JSON matching the schema. Reply again with ONLY the JSON object ";

// Bounds how much of a bad reply is sent back, since the repair conversation already carries the
// whole first prompt and must fit in the model's context with it.
constexpr std::size_t kRepairReplyChars = 2000;

// Prefers the priors found in this chunk and falls back to the full list when none match. With
// priors from chunks c1, c1 and c2, the id c2 yields one summary, while c9 yields all three. A
// prior without a chunk is shown only through the fallback.
Json summaries_for(const std::vector<PriorRef>& priors, std::string_view chunk_id) {
  Json shown = Json::array();
  for (const auto& p : priors)
    if (!p.chunk.empty() && p.chunk == chunk_id) shown.push_back(summarize(p));
  if (shown.empty())
    for (const auto& p : priors) shown.push_back(summarize(p));
  return shown;
}

}  // namespace

// An unknown or empty mode means completion here, in instruction_line and in schema_text alike, so
// the three stay consistent. The returned view points at a constant and remains valid for the
// whole run.
std::string_view system_prompt(std::string_view mode) {
  if (mode == "both") return kBothPrompt;
  if (mode == "review") return kReviewPrompt;
  return kCompletionPrompt;
}

std::string_view instruction_line(std::string_view mode) {
  if (mode == "review") return "Review the following JSON context and return the review JSON object only.\n";
  if (mode == "both") return "Return missing entities first, then optional validate/reject JSON only.\n";
  return "Return missing entities as JSON only.\n";
}

// The same object that ends the matching system prompt. A new list has to be added in both places
// and in parse_slm_output.
std::string_view schema_text(std::string_view mode) {
  if (mode == "review" || mode == "both")
    return R"({"new_entities":[],"rejected_entities":[],"validated_entities":[]})";
  return R"({"new_entities":[]})";
}

// Carries the id so that the model can name the entity in rejected_entities or validated_entities.
// The prior's chunk is left out, so summaries shown through the fallback do not say where they
// came from.
Json summarize(const PriorRef& prior) {
  Json o = Json::object();
  o["confidence"] = prior.confidence;
  entity::write_span(o, prior.start, prior.end);
  o["id"] = prior.id;
  o["label"] = prior.label;
  o["source"] = prior.source;
  o["text"] = prior.text;
  return o;
}

// Yields exactly two messages, the fixed rules as system and the data as user. Regex and GLiNER
// priors are filtered separately, so one list may hold only this chunk's entities while the other
// falls back to all of its own.
std::vector<ChatMessage> build_messages(std::string_view chunk_id, std::optional<std::uint32_t> page,
                                        std::string_view chunk_text, const std::vector<PriorRef>& regex_priors,
                                        const std::vector<PriorRef>& gliner_priors,
                                        const std::vector<std::string>& target_labels, std::string_view mode) {
  Json context = Json::object();
  context["chunk"] = std::string(chunk_text);
  context["chunk_id"] = std::string(chunk_id);
  context["gliner_entities"] = summaries_for(gliner_priors, chunk_id);
  context["page_start"] = entity::optional_json(page);
  context["regex_entities"] = summaries_for(regex_priors, chunk_id);
  context["target_entities"] = target_labels;

  std::string user(instruction_line(mode));
  // Compact output on one line with non-ASCII text such as Arabic left unescaped. The replace
  // handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
  user += context.dump(-1, ' ', false, Json::error_handler_t::replace);
  return {ChatMessage{"system", std::string(system_prompt(mode))}, ChatMessage{"user", std::move(user)}};
}

// Works on a copy, so the sent messages stay as they were. After build_messages the roles run
// system, user, assistant, user, which shows the model its own bad reply before the request to
// correct it.
std::vector<ChatMessage> repair_messages(const std::vector<ChatMessage>& sent, std::string_view previous_reply,
                                         std::string_view mode) {
  std::vector<ChatMessage> out = sent;
  out.push_back(ChatMessage{"assistant", std::string(orvek::text::first_chars(previous_reply, kRepairReplyChars))});
  std::string ask(kRepairLead);
  ask += schema_text(mode);
  ask += '.';
  out.push_back(ChatMessage{"user", std::move(ask)});
  return out;
}

// Each message is wrapped in start and end markers with its role on the first line. The final
// assistant turn is opened but not closed, so the model continues it with its answer; an empty
// list gives just that opening.
std::string format_qwen_chat(const std::vector<ChatMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    out += "<|im_start|>";
    out += m.role;
    out += '\n';
    out += m.content;
    out += "<|im_end|>\n";
  }
  out += "<|im_start|>assistant\n";
  return out;
}

}  // namespace zorvin::slm
