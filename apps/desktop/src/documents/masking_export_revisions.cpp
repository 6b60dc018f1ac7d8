// Tracked changes and authors of the in-place DOCX: deleted and moved-from
// text goes, every author is one neutral name; and the element edits by
// namespace that the copy's other changes use. Tested by
// tests/documents/masking_export_docx_test.cpp.
#include <algorithm>
#include <functional>

#include "masking_export_internal.h"
#include "masking_export_scan.h"
#include "xml_pull.h"

namespace orvek::documents::masking_export::detail {

// The prefixes each open element binds, innermost last.
class Bindings {
 public:
  // Every element pushes an entry, even an empty one when it declares nothing, so that each end
  // tag can pop exactly one. The entries are views, so the bytes behind the attributes must
  // outlive this object.
  void enter(const std::vector<xml::Attribute>& attrs, bool closed) {
    std::vector<std::pair<std::string_view, std::string_view>> own;
    for (const xml::Attribute& a : attrs) {
      if (a.name == "xmlns") own.emplace_back(std::string_view(), a.raw_value);
      if (a.name.starts_with("xmlns:")) own.emplace_back(a.name.substr(6), a.raw_value);
    }
    open_.push_back(std::move(own));
    if (closed) leave_later_ = true;
  }
  // Called after each event: an empty tag's bindings end with it.
  void settle() {
    // The pop waits for the next event because the empty tag's own declarations must still resolve
    // while that tag is being examined. For <a><b/></a>, the event </a> first drops b's entry
    // here, and then leave() drops a's.
    if (leave_later_) open_.pop_back();
    leave_later_ = false;
  }
  void leave() { open_.pop_back(); }
  [[nodiscard]] std::string_view uri_of(std::string_view prefix) const {
    // Innermost first, so a redeclared prefix hides the outer binding. An inner xmlns="" ends the
    // search with an empty URI, the same result as for an unbound prefix.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
      for (const auto& [p, uri] : *it)
        if (p == prefix) return uri;
    return {};
  }

 private:
  std::vector<std::vector<std::pair<std::string_view, std::string_view>>> open_;
  bool leave_later_ = false;
};

namespace {

// Replaces `length` source bytes at offset `at` with `value`; an empty value deletes them. The
// value is a view, so its text must live until spliced() has run.
struct Splice {
  size_t at, length;
  std::string_view value;
};

// The neutral values of the author attributes of one tag.
void neutral_authors(std::string_view xml, std::string_view name, const std::vector<xml::Attribute>& attrs,
                     std::vector<Splice>& out) {
  const bool presence = xml::local_name(name) == "presenceInfo";
  for (const xml::Attribute& a : attrs) {
    // Only prefixed attributes count; a plain author="..." is left alone.
    if (xml::prefix_of(a.name).empty()) continue;
    const std::string_view local = xml::local_name(a.name);
    std::string_view value;
    if (local == "author" || (presence && local == "userId"))
      value = kNeutralAuthor;
    else if (presence && local == "providerId")
      value = "None";
    else if (local != "initials")
      continue;
    // A value that is already neutral adds no splice, so a part with nothing else to change is
    // reported as unchanged.
    if (a.raw_value == value) continue;
    // The offset is a pointer difference, which holds only while raw_value is a view into this
    // same xml.
    out.push_back({static_cast<size_t>(a.raw_value.data() - xml.data()), a.raw_value.size(), value});
  }
}

std::string spliced(std::string_view xml, std::vector<Splice>& splices) {
  // The copy below only moves forward, so splices must come in source order. With "abcdef" and {1,
  // 2, "X"} it writes "a", then "X", sets last to 3 and ends with "def": "aXdef".
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
  std::string out;
  out.reserve(xml.size());
  size_t last = 0;
  for (const Splice& s : splices) {
    if (s.at < last) continue;  // inside an element already removed
    out.append(xml.substr(last, s.at - last));
    out.append(s.value);
    last = s.at + s.length;
  }
  out.append(xml.substr(last));
  return out;
}

}  // namespace

std::string_view ElementView::uri_of(std::string_view qualified) const {
  const std::string_view prefix = xml::prefix_of(qualified);
  const std::string_view uri = bindings_->uri_of(prefix);
  // An unbound prefix (a part no reader would accept as it stands) reads as
  // the namespace its producers bind it to.
  if (!uri.empty() || prefix.empty()) return uri;
  static constexpr std::pair<std::string_view, std::string_view> kUsual[] = {{"dc", kDublinCore},
                                                                             {"cp", kCoreProperties},
                                                                             {"vt", kVariantTypes},
                                                                             {"w", kWordprocessingMain},
                                                                             {"r", kRelationshipsNamespace}};
  for (const auto& [p, u] : kUsual)
    if (p == prefix) return u;
  return {};
}

namespace {

// The walk of edit_elements; `choose` may also splice the chosen-against
// element's own bytes (its attributes).
using Chooser = std::function<std::optional<ElementAction>(const ElementView&, std::vector<Splice>&)>;
// Returns nullopt when nothing changes and an error when the reader fails; splices gathered before
// the failure are dropped.
std::expected<std::optional<std::string>, std::string> walk_edits(std::string_view xml, const Chooser& choose) {
  std::vector<Splice> splices;
  Bindings bindings;
  xml::PullReader reader(xml);
  struct Open {
    bool active = false;
    size_t from = 0, depth = 0;
    ElementAction action;
    size_t content = 0;
  };
  Open open;
  for (;;) {
    auto ev = reader.next();
    if (!ev) return std::unexpected(std::string("malformed XML: ") + error_word(ev.error().kind));
    // Must precede leave() below, or an end tag after an empty tag would pop the wrong entry.
    bindings.settle();
    if (ev->kind == xml::EventKind::End) break;
    if (ev->kind == xml::EventKind::EndTag) {
      bindings.leave();
      // Depth tells the chosen element's end tag from those of its descendants, even of the same
      // name. An element whose start tag reports depth 3 stores 2; a child's end tag reports 3,
      // its own reports 2.
      if (open.active && reader.depth() == open.depth) {
        if (open.action.remove)
          splices.push_back({open.from, ev->end - open.from, {}});
        else if (open.action.content != xml.substr(open.content, ev->begin - open.content))
          splices.push_back({open.content, ev->begin - open.content, open.action.content});
        open.active = false;
      }
      continue;
    }
    if (ev->kind != xml::EventKind::StartTag && ev->kind != xml::EventKind::EmptyTag) continue;
    const bool closed = ev->kind == xml::EventKind::EmptyTag;
    const auto attrs = xml::attributes(ev->attributes);
    bindings.enter(attrs, closed);
    // Descendants of a chosen element are not offered to `choose`, which keeps splices from
    // nesting. Their bindings are still entered above, since their end tags will pop them.
    if (open.active) continue;
    const ElementView view(*ev, attrs, bindings);
    auto action = choose(view, splices);
    if (!action) continue;
    // An empty tag has no content range, so only removal has an effect on it.
    if (closed) {
      if (action->remove) splices.push_back({ev->begin, ev->end - ev->begin, {}});
      continue;
    }
    open = Open{true, ev->begin, reader.depth() - 1, *action, ev->end};
  }
  if (splices.empty()) return std::nullopt;
  return spliced(xml, splices);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> edit_elements(
    std::string_view xml, const std::function<std::optional<ElementAction>(const ElementView&)>& choose) {
  return walk_edits(xml, [&](const ElementView& e, std::vector<Splice>&) { return choose(e); });
}

std::expected<std::optional<std::string>, std::string> neutral_revisions(std::string_view xml) {
  constexpr std::string_view kMarks[] = {"del", "moveFrom", "author", "initials", "presenceInfo"};
  // A cheap test that avoids parsing. A chance hit, such as "del" in "model", only costs a walk,
  // but a name handled below and not covered here would be missed. userId and providerId need no
  // entry because they count only on presenceInfo.
  if (std::none_of(std::begin(kMarks), std::end(kMarks),
                   [&](std::string_view m) { return xml.find(m) != std::string_view::npos; }))
    return std::nullopt;
  return walk_edits(xml, [&](const ElementView& e, std::vector<Splice>& splices) -> std::optional<ElementAction> {
    // The whole element goes, with its text and any authors inside it. Insertions and move targets
    // stay, and only their author attributes change.
    if ((e.local() == "del" || e.local() == "moveFrom") && is_wordprocessing_namespace(e.uri()))
      return ElementAction{true, {}};
    neutral_authors(xml, e.name(), e.attributes(), splices);
    // No action, although attribute splices may have been added: the element stays and the walk
    // goes on into its children.
    return std::nullopt;
  });
}

}  // namespace orvek::documents::masking_export::detail
