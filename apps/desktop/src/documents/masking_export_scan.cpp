// Reading the parts of a DOCX as segments of text for the in-place export.
// Tested through tests/documents/masking_export_docx_test.cpp and
// masking_export_inplace_test.cpp.
#include "masking_export_scan.h"

#include <algorithm>
#include <cctype>

#include <orvek/text/text.h>

#include "xml_pull.h"

namespace orvek::documents::masking_export::detail {
namespace {

// A tab, break or paragraph end as the one white-space character import
// reads for it. Its source bytes [from, to) go when a match covers it; an
// empty range keeps the markup whatever happens (a paragraph end, a tab stop).
Segment markup_segment(char as, size_t from, size_t to, size_t group) {
  Segment seg;
  seg.sstart = from;
  seg.send = to;
  seg.group = group;
  seg.text = std::string(1, as);
  seg.pieces.push_back({0, 1, from, to, true});
  return seg;
}

// A stretch of source bytes that stands for itself.
Segment literal_segment(std::string_view text, size_t from, size_t to, size_t group, bool unescaped) {
  Segment seg;
  seg.sstart = from;
  seg.send = to;
  seg.group = group;
  seg.text = std::string(text.substr(from, to - from));
  seg.unescaped = unescaped;
  seg.pieces.push_back({0, seg.text.size(), from, to, false, true});
  return seg;
}

std::string_view local_name(std::string_view qname) { return xml::local_name(qname); }

bool is_run_text(std::string_view local) { return local == "t" || local == "delText" || local == "instrText"; }

bool is_relationships_namespace(std::string_view uri) {
  return uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
         uri == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// W3C date-times, and for attribute values also the revision and paragraph
// ids (eight hexadecimal digits) and GUIDs: values that word processors write
// for themselves.
bool is_machine_value(std::string_view v, bool attribute) {
  if (attribute && v.size() == 8 && std::all_of(v.begin(), v.end(), is_hex)) return true;
  std::string_view g = v;
  if (g.size() == 38 && g.front() == '{' && g.back() == '}') g = g.substr(1, 36);
  if (attribute && g.size() == 36) {
    bool guid = true;
    for (size_t i = 0; i < 36 && guid; ++i)
      guid = (i == 8 || i == 13 || i == 18 || i == 23) ? g[i] == '-' : is_hex(g[i]);
    if (guid) return true;
  }
  // YYYY-MM-DDThh:mm[:ss[.fff]][Z|+hh:mm|-hh:mm]
  if (v.size() < 16) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
    if (!is_digit(v[i])) return false;
  if (v[4] != '-' || v[7] != '-' || v[10] != 'T' || v[13] != ':') return false;
  std::string_view rest = v.substr(16);
  auto digits = [&](size_t n) {
    if (rest.size() < n || !std::all_of(rest.begin(), rest.begin() + n, is_digit)) return false;
    rest.remove_prefix(n);
    return true;
  };
  if (rest.starts_with(':')) {
    rest.remove_prefix(1);
    if (!digits(2)) return false;
    if (rest.starts_with('.')) {
      rest.remove_prefix(1);
      size_t n = 0;
      while (n < rest.size() && is_digit(rest[n])) ++n;
      if (n == 0) return false;
      rest.remove_prefix(n);
    }
  }
  if (rest.empty() || rest == "Z") return true;
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return false;
  rest.remove_prefix(1);
  return digits(2) && rest.starts_with(':') && (rest.remove_prefix(1), digits(2)) && rest.empty();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The character an HTML entity stands for, of the Latin-1 set and the
// punctuation and direction marks that word processors write; 0 for others.
char32_t html_entity(std::string_view name) {
  static constexpr std::string_view kLatin1[] = {
      "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
      "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
      "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
      "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
      "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
      "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
      "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
      "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
      "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};  // U+00A0 to U+00FF
  for (size_t i = 0; i < std::size(kLatin1); ++i)
    if (kLatin1[i] == name) return static_cast<char32_t>(0xA0 + i);
  static constexpr std::pair<std::string_view, char32_t> kOthers[] = {
      {"zwnj", 0x200C},  {"zwj", 0x200D},   {"lrm", 0x200E},   {"rlm", 0x200F},   {"ndash", 0x2013}, {"mdash", 0x2014},
      {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"hellip", 0x2026}};
  for (const auto& [n, cp] : kOthers)
    if (n == name) return cp;
  return 0;
}

// Decodes xml[from, to) into a segment; `html` also reads HTML's entities.
Segment decode(std::string_view xml, size_t from, size_t to, size_t group, bool html = false) {
  Segment seg;
  seg.sstart = from;
  seg.send = to;
  seg.group = group;
  size_t i = from;
  size_t literal = from;
  auto flush = [&](size_t upto) {
    if (upto > literal) {
      size_t d = seg.text.size();
      seg.text.append(xml.substr(literal, upto - literal));
      seg.pieces.push_back({d, seg.text.size(), literal, upto, false, true});
    }
  };
  while (i < to) {
    if (xml[i] != '&') {
      ++i;
      continue;
    }
    size_t semi = xml.find(';', i);
    if (semi == std::string_view::npos || semi >= to || semi - i > 12) {
      ++i;
      continue;
    }
    std::string decoded;
    const std::string_view name = xml.substr(i + 1, semi - i - 1);
    if (const char32_t cp = html ? html_entity(name) : 0; cp != 0) {
      orvek::text::append(decoded, cp);
    } else if (!xml::append_reference(decoded, name)) {
      i = semi + 1;  // unknown names stay literal text
      continue;
    }
    flush(i);
    size_t d = seg.text.size();
    seg.text += decoded;
    seg.pieces.push_back({d, seg.text.size(), i, semi + 1});
    i = semi + 1;
    literal = i;
  }
  flush(to);
  return seg;
}

struct AttributeAt {
  std::string_view name;
  size_t vstart, vend;  // the value's bytes in the part
};

// The attributes of a tag with their values' places; false when the text
// holds anything but blank-separated name="value" pairs (the pull reader
// skips what it cannot read; the export refuses it).
bool strict_attributes(std::string_view xml, std::string_view raw, std::vector<AttributeAt>& out) {
  out.clear();
  const char* at = raw.data();
  auto blanks = [&](const char* from, const char* to) {
    return std::all_of(from, to, [](char c) { return is_space(c); });
  };
  for (const xml::Attribute& a : xml::attributes(raw)) {
    if (!blanks(at, a.name.data())) return false;
    const char* value = a.raw_value.data();
    std::string_view between(a.name.data() + a.name.size(),
                             static_cast<size_t>(value - 1 - (a.name.data() + a.name.size())));
    const size_t eq = between.find('=');
    if (eq == std::string_view::npos || !blanks(between.data(), between.data() + eq) ||
        !blanks(between.data() + eq + 1, between.data() + between.size()))
      return false;
    if (a.raw_value.find('<') != std::string_view::npos) return false;
    const auto vstart = static_cast<size_t>(value - xml.data());
    out.push_back({a.name, vstart, vstart + a.raw_value.size()});
    at = value + a.raw_value.size() + 1;  // past the closing quote
  }
  return blanks(at, raw.data() + raw.size());
}

// An element that scan has entered and not yet left.
struct OpenElement {
  std::string_view name;
  size_t paragraph;                            // group of the nearest enclosing paragraph, or npos
  std::vector<std::string_view> rel_prefixes;  // bound here to the relationships namespace
};

// True when `prefix` is bound to the relationships namespace: by the tag
// itself (`own`) or by an element it stands in.
bool is_relationship_prefix(std::string_view prefix, const std::vector<std::string_view>& own,
                            const std::vector<OpenElement>& stack) {
  if (std::find(own.begin(), own.end(), prefix) != own.end()) return true;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (std::find(it->rel_prefixes.begin(), it->rel_prefixes.end(), prefix) != it->rel_prefixes.end()) return true;
  }
  return false;
}

// The segments of the attribute values of tag `name`, kept as scan keeps
// them, added to `out`; returns the prefixes the tag binds to the
// relationships namespace. Every attribute value is text, except the
// package's own references: namespace declarations, relationship ids, and a
// relationship's Id, Type, TargetMode and internal Target.
std::vector<std::string_view> attribute_segments(std::string_view xml, std::string_view name,
                                                 const std::vector<AttributeAt>& attrs,
                                                 const std::vector<OpenElement>& stack, const ScanFilter& filter,
                                                 Scan& out) {
  std::vector<std::string_view> rel_prefixes;
  bool external = false;
  for (const AttributeAt& a : attrs) {
    std::string_view value = xml.substr(a.vstart, a.vend - a.vstart);
    if (a.name.starts_with("xmlns:") && is_relationships_namespace(value)) rel_prefixes.push_back(a.name.substr(6));
    if (a.name == "TargetMode" && value == "External") external = true;
  }
  const bool relationship = local_name(name) == "Relationship";
  for (const AttributeAt& a : attrs) {
    if (a.name == "xmlns" || a.name.starts_with("xmlns:")) continue;
    std::string_view prefix = xml::prefix_of(a.name);
    if (!prefix.empty() && is_relationship_prefix(prefix, rel_prefixes, stack)) continue;
    if (a.name == "r:id" || a.name == "r:embed") continue;
    if (relationship &&
        (a.name == "Id" || a.name == "Type" || a.name == "TargetMode" || (a.name == "Target" && !external)))
      continue;
    const std::string_view raw = xml.substr(a.vstart, a.vend - a.vstart);
    const bool plain = raw.find('&') == std::string_view::npos;
    const bool machine = local_name(a.name) == "uri" || is_machine_value(raw, true);
    if (plain && !(filter.may_hold == nullptr || filter.may_hold(raw))) {
      if (!filter.rules || machine) continue;
      if (!(relationship && a.name == "Target")) {
        out.rule_values.push_back({a.vstart, a.vend});
        continue;
      }
    }
    out.segments.push_back(decode(xml, a.vstart, a.vend, out.groups++));
    out.segments.back().machine = machine || is_machine_value(out.segments.back().text, true);
    out.segments.back().link_target = relationship && a.name == "Target";  // only an external one is kept
  }
  return rel_prefixes;
}

// The groups renumbered in their order, leaving out those that no segment
// joined (every paragraph takes a number for its field codes and deleted
// text, and most have none): a group costs its text and lists.
Scan without_empty_groups(Scan s) {
  constexpr size_t kUnused = static_cast<size_t>(-1);
  std::vector<size_t> number(s.groups, kUnused);
  for (const Segment& seg : s.segments) number[seg.group] = 0;
  size_t used = 0;
  for (size_t& n : number)
    if (n != kUnused) n = used++;
  for (Segment& seg : s.segments) seg.group = number[seg.group];
  if (s.flow != Scan::kNoGroup) s.flow = number[s.flow];
  s.groups = used;
  return s;
}

// The part as segments, attribute values kept as `filter` says.
std::expected<Scan, std::string> scan(std::string_view xml, const ScanFilter& filter) {
  Scan out;
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<OpenElement> stack;
  std::vector<AttributeAt> attrs;
  // The machine-written application name of the package's properties.
  auto in_machine_element = [&]() {
    if (stack.empty()) return false;
    std::string_view local = local_name(stack.back().name);
    return local == "Application" || local == "AppVersion";
  };
  // The text of every "t" element, with its tabs, breaks and paragraph
  // ends, is one text, as import reads it; deleted text and field codes are
  // read per paragraph; any other text alone.
  size_t flow = kNone;
  auto flow_group = [&]() {
    if (flow == kNone) flow = out.flow = out.groups++;
    return flow;
  };
  auto text_group = [&]() {
    if (!stack.empty()) {
      const std::string_view local = local_name(stack.back().name);
      if (local == "t") return flow_group();
      if (is_run_text(local) && stack.back().paragraph != kNone) return stack.back().paragraph;
    }
    return out.groups++;
  };
  auto bad = [](const char* what) { return std::unexpected(std::string("malformed XML: ") + what); };
  xml::PullReader reader(xml);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return bad(error_word(ev.error().kind));
    if (ev->kind == xml::EventKind::End) break;
    switch (ev->kind) {
      case xml::EventKind::Text:
        out.segments.push_back(decode(xml, ev->begin, ev->end, text_group()));
        out.segments.back().machine = in_machine_element() || is_machine_value(out.segments.back().text, false);
        continue;
      case xml::EventKind::CData: {
        Segment seg;
        seg.sstart = ev->begin;
        seg.send = ev->end;
        seg.group = text_group();
        seg.text = std::string(ev->raw);
        seg.pieces.push_back({0, seg.text.size(), ev->begin, ev->end});
        out.segments.push_back(std::move(seg));
        continue;
      }
      case xml::EventKind::Comment:
        if (!ev->raw.empty())
          out.segments.push_back(literal_segment(xml, ev->begin + 4, ev->end - 3, out.groups++, false));
        continue;
      case xml::EventKind::DocType:
        // Its entities would be expanded by another reader: refused, not skipped.
        return bad("document type declarations are not read");
      case xml::EventKind::EndTag:
        if (local_name(ev->name) == "p")
          out.segments.push_back(markup_segment('\n', ev->begin, ev->begin, flow_group()));
        stack.pop_back();  // the reader has matched it
        continue;
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag:
        break;
      default:  // declaration, processing instruction
        continue;
    }
    const std::string_view name = ev->name;
    const bool closed = ev->kind == xml::EventKind::EmptyTag;
    if (!strict_attributes(xml, ev->attributes, attrs)) return bad("attribute");
    // A tab or break inside a run goes with a match that covers it; one
    // elsewhere (a tab stop) or with attributes stays. (Before the
    // attributes: segments stay in source order.)
    if (const std::string_view local = local_name(name);
        local == "tab" || local == "br" || local == "cr" || local == "ptab") {
      const bool in_run = closed && attrs.empty() && !stack.empty() && local_name(stack.back().name) == "r";
      const char white = local == "tab" || local == "ptab" ? '\t' : '\n';
      out.segments.push_back(markup_segment(white, ev->begin, in_run ? ev->end : ev->begin, flow_group()));
    }
    std::vector<std::string_view> rel_prefixes = attribute_segments(xml, name, attrs, stack, filter, out);
    if (!closed) {
      size_t paragraph = stack.empty() ? kNone : stack.back().paragraph;
      if (local_name(name) == "p") paragraph = out.groups++;
      stack.push_back({name, paragraph, std::move(rel_prefixes)});
    }
  }
  return without_empty_groups(std::move(out));
}

bool is_block_tag(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {"p",  "br", "div",   "li",         "tr",  "td",   "th",
                                                 "h1", "h2", "h3",    "h4",         "h5",  "h6",   "ul",
                                                 "ol", "hr", "table", "blockquote", "pre", "title"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

// Text that is not read as XML. Plain text is one text, written back as it
// is. Markup (HTML, MHT, or an SVG or VML part that is not well-formed) is
// read leniently: the text between tags as one text, references decoded, a
// line end at each block tag; the inside of every tag (its attribute values)
// and of every comment alone.
Scan scan_markup(std::string_view text, bool plain) {
  Scan out;
  if (plain) {
    out.segments.push_back(literal_segment(text, 0, text.size(), out.groups++, true));
    return out;
  }
  const size_t flow = out.groups++;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (text[i] != '<') {
      const size_t end = std::min(text.find('<', i), n);
      out.segments.push_back(decode(text, i, end, flow, true));
      i = end;
      continue;
    }
    if (text.substr(i).starts_with("<!--")) {
      const size_t end = std::min(text.find("-->", i + 4), n);
      if (end > i + 4) out.segments.push_back(literal_segment(text, i + 4, end, out.groups++, false));
      i = std::min(end + 3, n);
      continue;
    }
    const size_t gt = text.find('>', i);
    if (gt == std::string_view::npos) {
      out.segments.push_back(decode(text, i, n, flow, true));
      break;
    }
    size_t k = i + 1;
    if (k < gt && text[k] == '/') ++k;
    const size_t name_start = k;
    while (k < gt && std::isalnum(static_cast<unsigned char>(text[k]))) ++k;
    if (is_block_tag(orvek::text::ascii_lower(text.substr(name_start, k - name_start))))
      out.segments.push_back(markup_segment('\n', i, i, flow));
    if (gt > i + 1) out.segments.push_back(decode(text, i + 1, gt, out.groups++, true));
    i = gt + 1;
  }
  return out;
}

}  // namespace

Segment value_segment(std::string_view xml, const RuleValue& v, size_t group) {
  return literal_segment(xml, v.vstart, v.vend, group, false);
}

const char* error_word(xml::XmlErrorKind kind) {
  using K = xml::XmlErrorKind;
  switch (kind) {
    case K::UnterminatedComment:
      return "comment";
    case K::CDataOutsideRoot:
    case K::UnterminatedCData:
      return "CDATA";
    case K::UnterminatedProcessingInstruction:
      return "processing instruction";
    case K::UnknownDeclaration:
    case K::UnterminatedDocType:
      return "document type declarations are not read";
    case K::EndTagWithoutOpenElement:
    case K::MismatchedEndTag:
      return "unbalanced end tag";
    case K::TextInEndTag:
      return "end tag";
    case K::UnclosedElement:
      return "unclosed element";
    case K::LessThanInTag:
    case K::UnterminatedTag:
    case K::TagWithoutName:
      break;
  }
  return "start tag";
}

std::string rewrite(std::string_view xml, const Segment& seg, const std::vector<Edit>& edits) {
  std::string out;
  auto put = [&](std::string_view text) {
    if (seg.unescaped)
      out.append(text);
    else
      xml::append_escaped(out, text, true);
  };
  size_t e = 0;
  for (const Piece& p : seg.pieces) {
    while (e < edits.size() && edits[e].b <= p.dstart) ++e;
    bool touched = e < edits.size() && edits[e].a < p.dend;
    if (!touched) {
      out.append(xml.substr(p.sstart, p.send - p.sstart));
      continue;
    }
    size_t k = e;
    for (size_t d = p.dstart; d < p.dend; ++d) {
      while (k < edits.size() && edits[k].b <= d) ++k;
      if (k < edits.size() && edits[k].a == d && edits[k].insert != nullptr) put(*edits[k].insert);
      bool removed = k < edits.size() && edits[k].a <= d && d < edits[k].b;
      if (p.markup) {
        if (!removed) out.append(xml.substr(p.sstart, p.send - p.sstart));
      } else if (!removed) {
        // Kept source bytes stay as they are; decoded ones are written escaped.
        if (p.literal)
          out += seg.text[d];
        else
          put(std::string_view(&seg.text[d], 1));
      }
    }
  }
  return out;
}

std::expected<Scan, std::string> scan_part(std::string_view text, PartKind kind, const ScanFilter& filter) {
  switch (kind) {
    case PartKind::Xml:
      return scan(text, filter);
    case PartKind::XmlOrMarkup:
      if (auto xml = scan(text, filter)) return xml;
      return scan_markup(text, false);
    case PartKind::Markup:
      return scan_markup(text, false);
    case PartKind::Plain:
      return scan_markup(text, true);
  }
  return scan(text, filter);
}

std::vector<GroupText> group_texts(const Scan& s) {
  std::vector<GroupText> groups(s.groups);
  for (size_t i = 0; i < s.segments.size(); ++i) {
    GroupText& g = groups[s.segments[i].group];
    g.segments.push_back(i);
    g.starts.push_back(g.text.size());
    g.text += s.segments[i].text;
  }
  return groups;
}

std::string searched(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace orvek::documents::masking_export::detail
