// The XML pull reader: event kinds, byte ranges, attributes, references and
// the faults it refuses.
#include <gtest/gtest.h>

#include "xml_pull.h"

namespace orvek::documents::xml {
namespace {

// Feeds small XML strings to the pull reader and checks what it reports. trace() drains a reader
// into a compact string, one mark per event, and stops at the End event or at the first error,
// whose message it adds as ERR(...). Text and CDATA contribute their raw content, so a reference
// must come through undecoded. The later tests call next() directly to check error kinds, offsets
// and byte ranges, and try the attribute and entity helpers on their own.
std::string trace(std::string_view input) {
  PullReader r(input);
  std::string out;
  while (true) {
    auto ev = r.next();
    if (!ev) return out + "ERR(" + ev.error().message + ")";
    switch (ev->kind) {
      case EventKind::StartTag:
        out += "<" + std::string(ev->name) + ">";
        break;
      case EventKind::EmptyTag:
        out += "<" + std::string(ev->name) + "/>";
        break;
      case EventKind::EndTag:
        out += "</" + std::string(ev->name) + ">";
        break;
      case EventKind::Text:
        out += "T[" + std::string(ev->raw) + "]";
        break;
      case EventKind::CData:
        out += "C[" + std::string(ev->raw) + "]";
        break;
      case EventKind::Comment:
        out += "!";
        break;
      case EventKind::ProcessingInstruction:
        out += "?";
        break;
      case EventKind::Declaration:
        out += "D";
        break;
      case EventKind::DocType:
        out += "DT";
        break;
      case EventKind::End:
        return out;
    }
    // End has already returned, so this holds for real events only: each must cover at least one
    // input byte. A begin past the end of the input would make substr throw.
    EXPECT_EQ(input.substr(ev->begin, ev->end - ev->begin).empty(), false);
  }
}

TEST(XmlPull, EventsAsWritten) {
  struct Case {
    const char* in;
    // Events before a fault stay in the expected text, because the reader reports them before it
    // meets the fault. A '>' inside a quoted value does not close the tag, and an entity declared
    // in the DOCTYPE stays unexpanded.
    const char* out;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a><p/><p></p></a>", "D<a><p/><p></p></a>"},
      {"<a> x &amp; y </a>", "<a>T[ x &amp; y ]</a>"},
      {"<a b='>'/>", "<a/>"},
      {"<a><!-- c --><?pi x?><![CDATA[<b>]]></a>", "<a>!?C[<b>]</a>"},
      {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", "DT<a>T[&e;]</a>"},
      {"<w:r><w:t xml:space=\"preserve\">a</w:t></w:r>", "<w:r><w:t>T[a]</w:t></w:r>"},
      {"<a></b>", "<a>ERR(end tag does not match the open element)"},
      {"</a>", "ERR(end tag without an open element)"},
      {"<a><b></a>", "<a><b>ERR(end tag does not match the open element)"},
      {"<a>", "<a>ERR(unclosed element at end of input)"},
      {"<a", "ERR(unterminated tag)"},
      {"<a><!-- x</a>", "<a>ERR(unterminated comment)"},
      {"<a <b>", "ERR('<' inside a tag)"},
  };
  for (const auto& c : cases) EXPECT_EQ(trace(c.in), c.out) << c.in;
}

TEST(XmlPull, EveryFaultNamesItsKindAndWhereItIs) {
  using K = XmlErrorKind;
  struct Case {
    const char* in;
    K kind;
    // Mostly the start of the faulty construct. An unclosed element is reported at the end of
    // input (3 for a three-byte start tag), and a stray '<' or text in an end tag at the stray
    // character itself.
    std::size_t offset;
  } cases[] = {
      {"<a>", K::UnclosedElement, 3},
      {"<a><!-- x", K::UnterminatedComment, 3},
      {"<![CDATA[x]]><a/>", K::CDataOutsideRoot, 0},
      {"<a><![CDATA[x", K::UnterminatedCData, 3},
      {"<?pi x", K::UnterminatedProcessingInstruction, 0},
      {"<!ELEMENT a ANY><a/>", K::UnknownDeclaration, 0},
      {"<!DOCTYPE a [<!ENTITY e 'x'>", K::UnterminatedDocType, 0},
      {"<a <b>", K::LessThanInTag, 3},
      {"<a><b", K::UnterminatedTag, 3},
      {"<a></>", K::TagWithoutName, 3},
      {"<a></a x>", K::TextInEndTag, 7},
      {"</a>", K::EndTagWithoutOpenElement, 0},
      {"<a><b></a>", K::MismatchedEndTag, 6},
  };
  for (const auto& c : cases) {
    PullReader r(c.in);
    std::expected<Event, XmlError> ev;
    // The condition reads ev, so it is declared outside the loop. Reaching End also stops the
    // loop, and the assertion below then fails.
    do ev = r.next();
    while (ev && ev->kind != EventKind::End);
    ASSERT_FALSE(ev) << c.in;
    EXPECT_EQ(ev.error().kind, c.kind) << c.in << ": " << ev.error().message;
    EXPECT_EQ(ev.error().offset, c.offset) << c.in;
  }
}

TEST(XmlPull, RangesAndAttributes) {
  const std::string_view in = R"(<w:br w:type="page" junk x= 'y' broken=z  w:other="1"/>)";
  PullReader r(in);
  auto ev = r.next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->kind, EventKind::EmptyTag);
  EXPECT_EQ(ev->begin, 0u);
  EXPECT_EQ(ev->end, in.size());
  auto attrs = attributes(ev->attributes);
  // junk has no value and broken=z has no quotes; both are dropped without losing the attributes
  // after them. The space after '=' and the single quotes around y are accepted.
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0].name, "w:type");
  EXPECT_EQ(attrs[0].raw_value, "page");
  EXPECT_EQ(attrs[1].name, "x");
  EXPECT_EQ(attrs[1].raw_value, "y");
  EXPECT_EQ(attrs[2].name, "w:other");
  EXPECT_EQ(local_name("w:type"), "type");
  // The first colon alone ends the prefix; later ones belong to the local name.
  EXPECT_EQ(local_name("a:b:c"), "b:c");
  EXPECT_EQ(local_name("t"), "t");
}

TEST(XmlPull, UnescapeAndEscape) {
  struct Case {
    const char* in;
    // One bad reference voids the whole string: an unknown name, a bare ampersand, zero, a
    // surrogate such as D800, or a value above 10FFFF. Good ones become UTF-8, so 627 hex gives
    // the two bytes D8 A7.
    std::optional<std::string> out;
  } cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x627;&#x1F600;", "A\xD8\xA7\xF0\x9F\x98\x80"},
      {"&nbsp;", std::nullopt},
      {"a & b", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#12a;", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
  EXPECT_EQ(escape("a<b>&\"'"), "a&lt;b&gt;&amp;\"'");
  // Quotes are escaped only when the second argument is true; the call above leaves them alone.
  EXPECT_EQ(escape("\"'", true), "&quot;&apos;");
  EXPECT_EQ(unescape(escape("x < y & \"z\"", true)), "x < y & \"z\"");
}

}  // namespace
}  // namespace orvek::documents::xml
