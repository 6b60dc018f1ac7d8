// The XML pull reader of Office package parts. Tested by
// tests/documents/xml_pull_test.cpp.
#include "xml_pull.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <orvek/text/text.h>

namespace orvek::documents::xml {
namespace {

// Splits XML into events that are views into the input, so the input must outlive them. The reader
// moves a position forward and keeps a stack of open element names, which pairs end tags with
// start tags and reveals unclosed elements; the first failure stops it for good. Events carry text
// and attributes undecoded: attributes() splits a tag's attribute part, and unescape() resolves
// the references in a value or text. The escape functions go the other way, for writing.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tests for delimiters only, not for XML's name rules, so colons, digits and the bytes of
// non-ASCII letters all count as name characters.
bool is_name_char(char c) {
  return !is_space(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\'';
}

}  // namespace

// Setting done_ makes the error appear once; a later next() returns a default Event instead of
// resuming in the middle of broken markup.
std::expected<Event, XmlError> PullReader::fail(XmlErrorKind kind, std::string message, std::size_t at) {
  done_ = true;
  return std::unexpected(XmlError{kind, std::move(message), at});
}

std::expected<Event, XmlError> PullReader::next() {
  Event ev;
  if (done_) return ev;
  const std::size_t n = input_.size();
  if (pos_ >= n) {
    done_ = true;
    if (!open_.empty()) return fail(XmlErrorKind::UnclosedElement, "unclosed element at end of input", n);
    ev.begin = ev.end = n;
    return ev;
  }
  const std::size_t start = pos_;
  ev.begin = start;
  // Text runs to the next '<' or the end of input. It is reported outside the root element too,
  // such as the line break after a declaration.
  if (input_[start] != '<') {
    const std::size_t lt = input_.find('<', start);
    const std::size_t stop = lt == std::string_view::npos ? n : lt;
    ev.kind = EventKind::Text;
    ev.raw = input_.substr(start, stop - start);
    ev.end = pos_ = stop;
    return ev;
  }
  const std::string_view rest = input_.substr(start);
  // On success sets the event and moves past the terminator; on failure leaves both untouched for
  // the caller to report. For "<!--a-->" at 0 the search starts at 4 and finds 5, so raw is "a"
  // and the position becomes 8.
  auto finish_at = [&](std::string_view terminator, std::size_t from, EventKind kind, std::size_t content_from) {
    const std::size_t close = input_.find(terminator, from);
    if (close == std::string_view::npos) return false;
    ev.kind = kind;
    ev.raw = input_.substr(content_from, close - content_from);
    ev.end = pos_ = close + terminator.size();
    return true;
  };
  if (rest.starts_with("<!--")) {
    if (!finish_at("-->", start + 4, EventKind::Comment, start + 4))
      return fail(XmlErrorKind::UnterminatedComment, "unterminated comment", start);
    return ev;
  }
  if (rest.starts_with("<![CDATA[")) {
    if (open_.empty()) return fail(XmlErrorKind::CDataOutsideRoot, "CDATA outside the root element", start);
    if (!finish_at("]]>", start + 9, EventKind::CData, start + 9))
      return fail(XmlErrorKind::UnterminatedCData, "unterminated CDATA section", start);
    return ev;
  }
  if (rest.starts_with("<?")) {
    if (!finish_at("?>", start + 2, EventKind::ProcessingInstruction, start + 2)) {
      return fail(XmlErrorKind::UnterminatedProcessingInstruction, "unterminated processing instruction", start);
    }
    // The character after "xml" decides: "<?xml version..." is the declaration, while
    // "<?xml-stylesheet ...?>" stays a processing instruction.
    if (ev.raw.starts_with("xml") && (ev.raw.size() == 3 || is_space(ev.raw[3]))) ev.kind = EventKind::Declaration;
    return ev;
  }
  if (rest.starts_with("<!")) {
    // A document type: skipped whole, internal subset included, never expanded.
    if (!rest.starts_with("<!DOCTYPE"))
      return fail(XmlErrorKind::UnknownDeclaration, "unknown markup declaration", start);
    // A '>' ends the type only outside quotes and brackets. In "<!DOCTYPE r [<!ELEMENT r ANY>]>"
    // the first '>' is at depth 1 and is passed over; the last one ends it.
    int brackets = 0;
    char quote = 0;
    for (std::size_t i = start + 9; i < n; ++i) {
      const char c = input_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        ev.kind = EventKind::DocType;
        ev.raw = input_.substr(start + 9, i - start - 9);
        ev.end = pos_ = i + 1;
        return ev;
      }
    }
    return fail(XmlErrorKind::UnterminatedDocType, "unterminated document type", start);
  }
  // A tag: find its end outside quoted attribute values.
  char quote = 0;
  // In <a b="x>y"> the first '>' is within quotes and does not end the tag. A '<' is likewise
  // accepted in a quoted value but fails outside one.
  std::size_t gt = std::string_view::npos;
  for (std::size_t i = start + 1; i < n; ++i) {
    const char c = input_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return fail(XmlErrorKind::LessThanInTag, "'<' inside a tag", i);
    } else if (c == '>') {
      gt = i;
      break;
    }
  }
  if (gt == std::string_view::npos) return fail(XmlErrorKind::UnterminatedTag, "unterminated tag", start);
  ev.end = pos_ = gt + 1;
  const bool closing = input_[start + 1] == '/';
  std::size_t name_from = start + (closing ? 2 : 1);
  std::size_t name_to = name_from;
  while (name_to < gt && is_name_char(input_[name_to])) ++name_to;
  if (name_to == name_from) return fail(XmlErrorKind::TagWithoutName, "tag without a name", start);
  ev.name = input_.substr(name_from, name_to - name_from);
  if (closing) {
    for (std::size_t i = name_to; i < gt; ++i) {
      if (!is_space(input_[i])) return fail(XmlErrorKind::TextInEndTag, "unexpected text in end tag", i);
    }
    if (open_.empty()) return fail(XmlErrorKind::EndTagWithoutOpenElement, "end tag without an open element", start);
    // Names are compared with their prefixes, as written; namespaces are not resolved.
    if (open_.back() != ev.name)
      return fail(XmlErrorKind::MismatchedEndTag, "end tag does not match the open element", start);
    open_.pop_back();
    ev.kind = EventKind::EndTag;
    return ev;
  }
  const bool self_closing = input_[gt - 1] == '/' && gt - 1 >= name_to;
  // The slash is kept out of the attribute part: <a b="1"/> leaves b="1" with its leading space.
  const std::size_t attrs_to = self_closing ? gt - 1 : gt;
  ev.attributes = input_.substr(name_to, attrs_to - name_to);
  if (self_closing) {
    ev.kind = EventKind::EmptyTag;
  } else {
    ev.kind = EventKind::StartTag;
    // Only a start tag is pushed. An empty tag gets no end event, so a caller that tracks depth
    // must not count it as opened.
    open_.push_back(ev.name);
  }
  return ev;
}

// Lenient, unlike the reader: malformed pieces are skipped without an error. Values stay escaped
// and duplicates are kept in order. From a="1" b c='2' come a and c; b has no value and is
// dropped.
std::vector<Attribute> attributes(std::string_view raw) {
  std::vector<Attribute> out;
  std::size_t i = 0;
  const std::size_t n = raw.size();
  while (i < n) {
    while (i < n && is_space(raw[i])) ++i;
    if (i >= n) break;
    const std::size_t name_from = i;
    while (i < n && is_name_char(raw[i])) ++i;
    const std::string_view name = raw.substr(name_from, i - name_from);
    std::size_t j = i;
    while (j < n && is_space(raw[j])) ++j;
    // A bare name has already moved i forward, but an empty one has not; without the extra step a
    // stray character would loop forever.
    if (name.empty() || j >= n || raw[j] != '=') {
      // Malformed (a bare name, or a stray character): skip it.
      if (name.empty()) ++i;
      continue;
    }
    ++j;
    while (j < n && is_space(raw[j])) ++j;
    // An unquoted value is dropped up to the next space, so a=1 b="2" yields only b.
    if (j >= n || (raw[j] != '"' && raw[j] != '\'')) {
      i = j;
      while (i < n && !is_space(raw[i])) ++i;
      continue;
    }
    const char quote = raw[j];
    const std::size_t close = raw.find(quote, j + 1);
    if (close == std::string_view::npos) break;
    out.push_back({name, raw.substr(j + 1, close - j - 1)});
    i = close + 1;
  }
  return out;
}

// The end of input and a malformed document both give nullopt; a caller that must tell them apart
// has to use next() itself.
std::optional<Event> next_element(PullReader& reader) {
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == EventKind::End) return std::nullopt;
    if (ev->kind == EventKind::StartTag || ev->kind == EventKind::EmptyTag) return *ev;
  }
}

// "w:p" gives "p"; a name without a colon is returned whole.
std::string_view local_name(std::string_view qualified) noexcept {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view prefix_of(std::string_view qualified) noexcept {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

// The name comes without '&' and ';'. Only XML's five predefined entities and numeric references
// are known, so "nbsp" returns false. Nothing is appended on failure.
bool append_reference(std::string& out, std::string_view name) {
  if (name == "amp")
    out += '&';
  else if (name == "lt")
    out += '<';
  else if (name == "gt")
    out += '>';
  else if (name == "quot")
    out += '"';
  else if (name == "apos")
    out += '\'';
  else if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // Parsing must consume every digit: "#x41" gives 'A', while "#12a" stops early and an
    // oversized number overflows, and both are refused.
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return false;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    orvek::text::append(out, value);
  } else {
    return false;
  }
  return true;
}

// A '&' without a ';' or with an unknown name fails the whole string. Output is not scanned again,
// so "&amp;lt;" becomes "&lt;" and not "<".
std::optional<std::string> unescape(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    if (!append_reference(out, raw.substr(i + 1, semi - i - 1))) return std::nullopt;
    i = semi + 1;
  }
  return out;
}

std::string escape(std::string_view text, bool for_attribute) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, for_attribute);
  return out;
}

// Existing references are escaped again, "&amp;" to "&amp;amp;", so the text must be unescaped. It
// must not be a view into out, which may reallocate as it grows.
void append_escaped(std::string& out, std::string_view text, bool for_attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (for_attribute)
          out += "&quot;";
        else
          out += c;
        break;
      case '\'':
        if (for_attribute)
          out += "&apos;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
}

}  // namespace orvek::documents::xml
