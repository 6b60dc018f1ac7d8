// A small XML pull reader for the parts of Office packages (internal to
// orvek_documents; used by DOCX import and the masked DOCX export).
//
//   xml::PullReader reader(text);
//   while (true) {
//     auto ev = reader.next();
//     if (!ev) return fail(ev.error().kind);           // not well-formed
//     if (ev->kind == xml::EventKind::End) break;
//     if (ev->kind == xml::EventKind::EmptyTag && xml::local_name(ev->name) == "br") …
//     if (ev->kind == xml::EventKind::Text) auto text = xml::unescape(ev->raw);
//   }
//
// What it does and does not do:
// - Self-closing tags are reported as EmptyTag, never as a start/end pair.
// - Text is reported raw and untrimmed; `unescape` resolves the five
//   predefined entities and character references and refuses anything else.
// - A document type is skipped, never expanded: no entity is ever declared.
// - An end tag that does not match the open element, an end tag with nothing
//   open, an unterminated construct and elements still open at the end of
//   input are errors.
// Every event carries its byte range in the input, so a writer can splice.
// Not thread-safe per reader; the input must outlive the reader and its events.
// Tested by tests/documents/xml_pull_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::documents::xml {

enum class EventKind {
  StartTag,               // <a …>
  EmptyTag,               // <a …/>
  EndTag,                 // </a>
  Text,                   // character data between markup (raw, entities unresolved)
  CData,                  // <![CDATA[…]]> (raw = content)
  Comment,                // <!--…--> (raw = content)
  ProcessingInstruction,  // <?…?> other than the declaration
  Declaration,            // <?xml …?>
  DocType,                // <!DOCTYPE …>
  End,                    // end of input (well-formed)
};

struct Event {
  EventKind kind = EventKind::End;
  std::string_view name;        // qualified name of a tag
  std::string_view raw;         // Text / CData / Comment content
  std::string_view attributes;  // raw text after a tag's name, up to '>' or "/>"
  std::size_t begin = 0;        // byte range of the whole event in the input
  std::size_t end = 0;
};

// Why the input is not well-formed, as a caller switches on it; `message`
// says the same in words, for logs and tests.
enum class XmlErrorKind {
  UnclosedElement,                    // elements still open at the end of input
  UnterminatedComment,                // "<!--" without "-->"
  CDataOutsideRoot,                   // a CDATA section before or after the root element
  UnterminatedCData,                  // "<![CDATA[" without "]]>"
  UnterminatedProcessingInstruction,  // "<?" without "?>"
  UnknownDeclaration,                 // "<!" that starts no comment, CDATA or document type
  UnterminatedDocType,                // a document type without its closing '>'
  LessThanInTag,                      // '<' inside a tag
  UnterminatedTag,                    // a tag without its closing '>'
  TagWithoutName,                     // "<>", "</>", "< a>"
  TextInEndTag,                       // anything but blanks after an end tag's name
  EndTagWithoutOpenElement,           // an end tag with nothing open
  MismatchedEndTag,                   // an end tag that does not match the open element
};

struct XmlError {
  XmlErrorKind kind = XmlErrorKind::UnterminatedTag;
  std::string message;
  std::size_t offset = 0;
};

class PullReader {
 public:
  explicit PullReader(std::string_view input) : input_(input) {}

  // The next event; after End or an error, End again (errors are not repeated).
  [[nodiscard]] std::expected<Event, XmlError> next();
  // Number of elements open after the last event.
  [[nodiscard]] std::size_t depth() const noexcept { return open_.size(); }

 private:
  std::expected<Event, XmlError> fail(XmlErrorKind kind, std::string message, std::size_t at);
  std::string_view input_;
  std::size_t pos_ = 0;
  bool done_ = false;
  std::vector<std::string_view> open_;
};

struct Attribute {
  std::string_view name;       // qualified name
  std::string_view raw_value;  // between the quotes, entities unresolved
};

// The well-formed attributes of a tag, in order; malformed ones (no '=', no
// quoted value) are skipped.
[[nodiscard]] std::vector<Attribute> attributes(std::string_view raw_attributes);

// The next start or empty tag of `reader`; nullopt at the end of input and
// at the first fault alike (a reader that must tell them apart calls
// `next`).
[[nodiscard]] std::optional<Event> next_element(PullReader& reader);

// Everything after the first ':' of a qualified name, or the whole name.
[[nodiscard]] std::string_view local_name(std::string_view qualified) noexcept;

// Everything before the first ':' of a qualified name, or the empty text.
[[nodiscard]] std::string_view prefix_of(std::string_view qualified) noexcept;

// Resolves &amp; &lt; &gt; &quot; &apos; and &#N; / &#xN; (valid scalar
// values only); nullopt for any other reference or a bare '&'.
[[nodiscard]] std::optional<std::string> unescape(std::string_view raw);

// Appends what one reference stands for: `name` is the text between '&' and
// ';' ("amp", "#233", "#x41"). False, with nothing appended, for a name not
// among the five or a number that is not a valid scalar value.
[[nodiscard]] bool append_reference(std::string& out, std::string_view name);

// Escapes & < > for text content (and " ' when `for_attribute`).
[[nodiscard]] std::string escape(std::string_view text, bool for_attribute = false);
void append_escaped(std::string& out, std::string_view text, bool for_attribute = false);

}  // namespace orvek::documents::xml
