// One-pass replacement of originals and rule findings in the parts of the
// in-place DOCX. Tested by tests/documents/masking_export_docx_test.cpp and
// masking_export_inplace_test.cpp.
#include "masking_export_text.h"

#include <algorithm>
#include <map>

#include <orvek/text/text.h>

#include "documents/metadata.h"
#include "normalize_map.h"

namespace orvek::documents::masking_export::detail {

NeedleSet::NeedleSet(std::vector<std::string> needles) : needles_(std::move(needles)) {
  std::erase_if(needles_, [](const std::string& s) { return s.empty(); });
  if (needles_.empty()) return;
  // Each text once, under its first index: originals that read alike (that
  // differ only in characters the search passes over) would otherwise
  // report every place once per spelling, and fill the search's bound.
  std::vector<size_t> order(needles_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return needles_[a] < needles_[b]; });
  for (size_t k = 0; k < order.size(); ++k)
    if (k == 0 || needles_[order[k]] != needles_[order[k - 1]]) first_.push_back(order[k]);
  std::sort(first_.begin(), first_.end());
  std::vector<std::string_view> views;
  views.reserve(first_.size());
  for (size_t i : first_) views.emplace_back(needles_[i]);
  matcher_ = std::make_unique<orvek::search::NeedleMatcher>(views);
}

std::optional<std::vector<NeedleSet::Hit>> NeedleSet::find_all(std::string_view text) const {
  std::vector<Hit> hits;
  if (!matcher_) return hits;
  std::vector<orvek::search::NeedleMatcher::Match> found;
  if (!matcher_->find_all_within(text, found, text.size() / 4 + 4096)) return std::nullopt;
  hits.reserve(found.size());
  for (const auto& m : found) hits.push_back({m.start, first_[m.needle]});
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });
  return hits;
}

bool NeedleSet::occurs_in(std::string_view text) const { return matcher_ && matcher_->occurs_in_any({text}); }

std::optional<std::vector<PairMatch>> choose_matches(const NeedleSet& originals, std::string_view text) {
  auto hits = originals.find_all(text);
  if (!hits) return std::nullopt;
  std::vector<PairMatch> chosen;
  if (hits->empty()) return chosen;
  std::stable_sort(hits->begin(), hits->end(), [](const auto& x, const auto& y) { return x.needle < y.needle; });
  std::vector<char> taken(text.size(), 0);
  for (const auto& h : *hits) {
    size_t end = h.start + originals.needle(h.needle).size();
    if (std::find(taken.begin() + h.start, taken.begin() + end, 1) != taken.begin() + end) continue;
    std::fill(taken.begin() + h.start, taken.begin() + end, 1);
    chosen.push_back({h.start, end, h.needle});
  }
  std::sort(chosen.begin(), chosen.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
  return chosen;
}

namespace {

InplaceFailure failure(RebuildCause cause, std::string message) { return {cause, std::move(message), std::nullopt}; }

// The form every search reads: search_text, line ends as blanks.
std::string search_form(std::string_view text) { return searched(search_text(text)); }

// A text with each "%XX" read as the byte it encodes and each '+' as a
// blank, as a link address spells an original; `from[i]` is where byte i
// comes from in the text, `from[size]` the text's end.
struct UrlDecoded {
  std::string text;
  std::vector<size_t> from;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Nothing when the text spells nothing that way.
std::optional<UrlDecoded> url_decoded(std::string_view text) {
  if (text.find_first_of("%+") == std::string_view::npos) return std::nullopt;
  UrlDecoded out;
  out.text.reserve(text.size());
  out.from.reserve(text.size() + 1);
  bool decoded = false;
  for (size_t i = 0; i < text.size();) {
    out.from.push_back(i);
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.text += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 3;
      decoded = true;
    } else if (text[i] == '+') {
      out.text += ' ';
      ++i;
      decoded = true;
    } else {
      out.text += text[i++];
    }
  }
  out.from.push_back(text.size());
  if (!decoded) return std::nullopt;
  return out;
}

// The pairs with each original as the search reads it, longest first; an
// original that reads as nothing is passed over.
std::vector<ReplacementPair> read_as_import(const std::vector<ReplacementPair>& pairs) {
  std::vector<ReplacementPair> out;
  out.reserve(pairs.size());
  for (const ReplacementPair& p : pairs) {
    std::string original = search_form(p.original);
    if (!original.empty()) out.push_back({std::move(original), p.replacement});
  }
  std::stable_sort(out.begin(), out.end(), [](const ReplacementPair& a, const ReplacementPair& b) {
    return a.original.size() > b.original.size();
  });
  return out;
}
// The originals, moved out of the pairs: only the needle set keeps them.
std::vector<std::string> originals_of(std::vector<ReplacementPair>& pairs) {
  std::vector<std::string> v;
  v.reserve(pairs.size());
  for (auto& p : pairs) v.push_back(std::move(p.original));
  return v;
}
// The replacements as they are written, moved out of the pairs.
std::vector<std::string> written_of(std::vector<ReplacementPair>& pairs) {
  std::vector<std::string> v;
  v.reserve(pairs.size());
  for (auto& p : pairs) v.push_back(std::move(p.replacement));
  return v;
}
std::vector<std::string> replacements_of(const std::vector<ReplacementPair>& pairs) {
  std::vector<std::string> v;
  v.reserve(pairs.size());
  for (const auto& p : pairs) v.push_back(search_form(p.replacement));
  return v;
}

// Marks the bytes of `text` that lie inside a replacement; false when there
// are too many occurrences to tell.
bool mark_replacements(const NeedleSet& replacements, std::string_view text, std::vector<char>& covered) {
  auto found = replacements.find_all(text);
  if (!found) return false;
  for (const auto& r : *found) std::fill_n(covered.begin() + r.start, replacements.needle(r.needle).size(), 1);
  return true;
}

// A change to a group's text: [start, end) of its source (the segments'
// decoded text joined) becomes `insert`.
struct GroupEdit {
  size_t start, end;
  const std::string* insert;
};

// The byte offset of every character of `text`, and of its end.
std::vector<size_t> char_offsets(std::string_view text) {
  std::vector<size_t> at;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) at.push_back(i);
  at.push_back(text.size());
  return at;
}

// The texts of a part that the rules read, each one or more groups joined
// by line feeds (about 64 KiB a text), and where each group stands in them.
struct RuleTexts {
  struct Place {
    size_t group, text, offset, size;
  };
  std::vector<std::string> texts;
  std::vector<Place> places;  // by text, then offset

  void add(size_t group, const std::string& text) {
    if (texts.empty() || texts.back().size() + text.size() > (64u << 10)) texts.emplace_back();
    std::string& t = texts.back();
    if (!t.empty()) t += '\n';
    places.push_back({group, texts.size() - 1, t.size(), text.size()});
    t += text;
  }
};

// The groups of a part that rules read: all but the text import reads,
// and but those the word processor wrote for itself.
bool rules_read(const Scan& s, const GroupText& g, size_t index, const PartScope& scope) {
  if (scope.imported && index == s.flow) return false;
  return std::any_of(g.segments.begin(), g.segments.end(), [&](size_t k) { return !s.segments[k].machine; });
}

bool is_link_target(const Scan& s, const GroupText& g) {
  return g.segments.size() == 1 && s.segments[g.segments[0]].link_target;
}

// Spreads each group's edits over its segments and writes the part.
std::string apply(std::string_view xml, const Scan& s, const std::vector<GroupText>& groups,
                  std::vector<std::vector<GroupEdit>>& group_edits) {
  // One list for the whole part, each edit with its segment: a part holds
  // far more segments than it has edits.
  struct SegmentEdit {
    size_t segment;
    Edit edit;
  };
  std::vector<SegmentEdit> edits;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    auto& list = group_edits[gi];
    if (list.empty()) continue;
    const GroupText& g = groups[gi];
    std::sort(list.begin(), list.end(), [](const GroupEdit& a, const GroupEdit& b) { return a.start < b.start; });
    size_t last_end = 0;
    for (GroupEdit m : list) {
      m.start = std::max(m.start, last_end);
      if (m.start >= m.end) continue;
      last_end = m.end;
      // The segment holding the edit's first byte, then every one it reaches.
      size_t k =
          static_cast<size_t>(std::upper_bound(g.starts.begin(), g.starts.end(), m.start) - g.starts.begin()) - 1;
      while (g.starts[k] + s.segments[g.segments[k]].text.size() <= m.start) ++k;
      bool first = true;
      for (; k < g.segments.size() && g.starts[k] < m.end; ++k) {
        const size_t base = g.starts[k];
        const size_t len = s.segments[g.segments[k]].text.size();
        if (len == 0) continue;
        const size_t a = std::max(m.start, base) - base;
        const size_t b = std::min(m.end, base + len) - base;
        edits.push_back({g.segments[k], {a, b, first ? m.insert : nullptr}});
        first = false;
      }
    }
    std::vector<GroupEdit>().swap(list);
  }
  // In source order (the segments of rule values come after the others),
  // and in each segment by where they start.
  std::stable_sort(edits.begin(), edits.end(), [&](const SegmentEdit& x, const SegmentEdit& y) {
    const size_t at_x = s.segments[x.segment].sstart, at_y = s.segments[y.segment].sstart;
    if (at_x != at_y) return at_x < at_y;
    if (x.segment != y.segment) return x.segment < y.segment;
    return x.edit.a < y.edit.a;
  });
  // Room for the part and every insertion at once: a part that grows by a
  // few bytes per value would otherwise be copied into twice its size.
  size_t inserted = 0;
  for (const SegmentEdit& e : edits) inserted += e.edit.insert != nullptr ? e.edit.insert->size() : 0;
  std::string out;
  out.reserve(xml.size() + inserted);
  size_t last = 0;
  std::vector<Edit> one;
  for (size_t i = 0; i < edits.size();) {
    const size_t segment = edits[i].segment;
    one.clear();
    for (; i < edits.size() && edits[i].segment == segment; ++i) one.push_back(edits[i].edit);
    const Segment& seg = s.segments[segment];
    out.append(xml.substr(last, seg.sstart - last));
    out += rewrite(xml, seg, one);
    last = seg.send;
  }
  out.append(xml.substr(last));
  return out;
}

const std::string kNothing;

}  // namespace

PartRedactor::PartRedactor(const std::vector<ReplacementPair>& pairs) : PartRedactor(Read{}, read_as_import(pairs)) {}

PartRedactor::PartRedactor(Read, std::vector<ReplacementPair> pairs)
    : originals_(originals_of(pairs)), replacements_(replacements_of(pairs)), written_(written_of(pairs)) {}

bool PartRedactor::may_hold(std::string_view raw) const {
  const bool as_is =
      std::none_of(
          raw.begin(), raw.end(),
          [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80; }) &&
      raw.find("  ") == std::string_view::npos;
  if (as_is ? originals_.occurs_in(raw) : originals_.occurs_in(search_form(raw))) return true;
  const auto link = url_decoded(raw);
  return link && originals_.occurs_in(search_form(link->text));
}

std::expected<std::string, InplaceFailure> PartRedactor::redact(std::string_view xml, PartKind kind,
                                                                const PartScope& scope) const {
  bool again = false;
  auto out = redact_once(xml, kind, scope, &again);
  for (int round = 1; out && again; ++round) {
    if (round == 8) return std::unexpected(failure(RebuildCause::TooLarge, "too many rule matches"));
    out = redact_once(*out, kind, scope, &again);
  }
  return out;
}

std::expected<std::string, InplaceFailure> PartRedactor::redact_once(std::string_view xml, PartKind kind,
                                                                     const PartScope& scope, bool* again) const {
  *again = false;
  const RuleScan* rules = scope.rules != nullptr && *scope.rules ? scope.rules : nullptr;
  if (originals_.empty() && rules == nullptr) return std::string(xml);
  ScanFilter filter;
  filter.may_hold = [this](std::string_view raw) { return may_hold(raw); };
  filter.rules = rules != nullptr;
  auto s = scan_part(xml, kind, filter);
  if (!s) return std::unexpected(failure(RebuildCause::UnreadablePart, s.error()));
  std::vector<GroupText> groups = group_texts(*s);
  std::vector<std::vector<GroupEdit>> edits(groups.size());
  std::map<std::string, std::string> placeholders;  // by label; the edits point at them
  RuleTexts for_rules;

  // What a group's text becomes for the search, with the originals chosen
  // in it and the bytes that the rules must not read (those and every
  // replacement standing in the text, as line feeds).
  struct Read {
    NormalizedText text;
    std::vector<PairMatch> matches;
  };
  auto read = [&](const GroupText& g) -> std::expected<Read, InplaceFailure> {
    auto n = search_text_mapped(g.text);
    if (!n) return std::unexpected(failure(RebuildCause::UnreadablePart, "text is not UTF-8"));
    std::replace(n->text.begin(), n->text.end(), '\n', ' ');
    auto matches = choose_matches(originals_, n->text);
    if (!matches) return std::unexpected(failure(RebuildCause::TooLarge, "too many matches"));
    // Then the originals a link address spells, in what the first search
    // left (its matches read as line feeds, which no original holds).
    std::optional<UrlDecoded> link;
    if (n->text.find_first_of("%+") != std::string::npos) {
      std::string rest = n->text;
      for (const PairMatch& m : *matches) std::fill(rest.begin() + m.start, rest.begin() + m.end, '\n');
      link = url_decoded(rest);
    }
    if (link) {
      auto more = choose_matches(originals_, link->text);
      if (!more) return std::unexpected(failure(RebuildCause::TooLarge, "too many matches"));
      for (const PairMatch& m : *more) matches->push_back({link->from[m.start], link->from[m.end], m.pair});
      std::sort(matches->begin(), matches->end(),
                [](const PairMatch& x, const PairMatch& y) { return x.start < y.start; });
    }
    return Read{std::move(*n), std::move(*matches)};
  };
  auto rule_text = [&](const Read& r) -> std::optional<std::string> {
    std::vector<char> cut(r.text.text.size(), 0);
    for (const PairMatch& m : r.matches) std::fill(cut.begin() + m.start, cut.begin() + m.end, 1);
    if (!mark_replacements(replacements_, r.text.text, cut)) return std::nullopt;
    std::string t = r.text.text;
    for (size_t i = 0; i < t.size(); ++i)
      if (cut[i]) t[i] = '\n';
    return t;
  };

  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const GroupText& g = groups[gi];
    if (g.text.empty()) continue;
    auto r = read(g);
    if (!r) return std::unexpected(r.error());
    if (!r->matches.empty() && is_link_target(*s, g)) {
      edits[gi].push_back({0, g.text.size(), &kNothing});
      continue;
    }
    for (const PairMatch& m : r->matches)
      edits[gi].push_back({r->text.source_begin(m.start), r->text.source_end(m.end - 1), &written_[m.pair]});
    if (rules == nullptr || !rules_read(*s, g, gi, scope)) continue;
    auto t = rule_text(*r);
    if (!t) return std::unexpected(failure(RebuildCause::TooLarge, "too many matches"));
    if (t->find_first_not_of(" \n") != std::string::npos) for_rules.add(gi, *t);
  }

  // The rule values, each distinct value once (as the group numbered after
  // the part's groups): a finding in one is replaced wherever it stands.
  std::vector<GroupText> values;
  std::vector<std::vector<size_t>> value_places;  // in s->rule_values
  if (rules != nullptr && !s->rule_values.empty()) {
    auto raw = [&](size_t k) {
      return xml.substr(s->rule_values[k].vstart, s->rule_values[k].vend - s->rule_values[k].vstart);
    };
    std::vector<size_t> order(s->rule_values.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return raw(a) < raw(b); });
    for (size_t k : order) {
      if (values.empty() || values.back().text != raw(k)) {
        values.push_back({std::string(raw(k)), {}, {}});
        value_places.emplace_back();
      }
      value_places.back().push_back(k);
    }
    for (size_t d = 0; d < values.size(); ++d) {
      auto r = read(values[d]);
      if (!r) return std::unexpected(r.error());
      auto t = rule_text(*r);
      if (!t) return std::unexpected(failure(RebuildCause::TooLarge, "too many matches"));
      if (t->find_first_not_of(" \n") != std::string::npos) for_rules.add(groups.size() + d, *t);
    }
  }
  std::vector<std::vector<GroupEdit>> value_edits(values.size());

  if (!for_rules.texts.empty()) {
    auto found = (*rules)(for_rules.texts);
    if (!found) return std::unexpected(failure(RebuildCause::Other, found.error()));
    std::sort(found->begin(), found->end(), [](const RuleFinding& a, const RuleFinding& b) {
      return a.text < b.text || (a.text == b.text && a.start < b.start);
    });
    // The rules report at most so many matches of a rule in one text and
    // call: when a text comes near that, the part is read again afterwards.
    size_t most = 0;
    for (size_t i = 0, run = 0; i < found->size(); ++i) {
      run = i > 0 && (*found)[i].text == (*found)[i - 1].text ? run + 1 : 1;
      most = std::max(most, run);
    }
    *again = most >= 256 || found->size() >= 50'000;
    size_t counted = static_cast<size_t>(-1);
    std::vector<size_t> offsets;
    size_t cached_group = static_cast<size_t>(-1);
    std::optional<Read> cached;
    std::string cached_rule_text;
    for (const RuleFinding& f : *found) {
      if (f.text >= for_rules.texts.size() || f.start >= f.end) continue;
      if (f.text != counted) offsets = char_offsets(for_rules.texts[counted = f.text]);
      if (f.end >= offsets.size()) continue;
      const size_t from = offsets[f.start], to = offsets[f.end];
      const std::string& placeholder = placeholders.try_emplace(f.label, "[" + f.label + "]").first->second;
      // Each group the finding reaches, the finding cut to it and to the
      // bytes the rules read there.
      auto first =
          std::lower_bound(for_rules.places.begin(), for_rules.places.end(), std::pair{f.text, from},
                           [](const RuleTexts::Place& p, std::pair<size_t, size_t> at) {
                             return p.text < at.first || (p.text == at.first && p.offset + p.size <= at.second);
                           });
      for (auto p = first; p != for_rules.places.end() && p->text == f.text && p->offset < to; ++p) {
        const bool value = p->group >= groups.size();
        const GroupText& g = value ? values[p->group - groups.size()] : groups[p->group];
        auto& group_edits = value ? value_edits[p->group - groups.size()] : edits[p->group];
        if (!value && is_link_target(*s, g)) {
          group_edits = {{0, g.text.size(), &kNothing}};
          continue;
        }
        if (cached_group != p->group) {
          auto r = read(g);
          if (!r) return std::unexpected(r.error());
          auto t = rule_text(*r);
          if (!t) return std::unexpected(failure(RebuildCause::TooLarge, "too many matches"));
          cached = std::move(*r);
          cached_rule_text = std::move(*t);
          cached_group = p->group;
        }
        const size_t a = std::max(from, p->offset) - p->offset;
        const size_t b = std::min(to, p->offset + p->size) - p->offset;
        bool first_piece = true;
        for (size_t i = a; i < b;) {
          if (cached_rule_text[i] == '\n') {  // an original or a replacement: not the rules'
            ++i;
            continue;
          }
          size_t j = i;
          while (j < b && cached_rule_text[j] != '\n') ++j;
          group_edits.push_back(
              {cached->text.source_begin(i), cached->text.source_end(j - 1), first_piece ? &placeholder : &kNothing});
          first_piece = false;
          i = j;
        }
      }
    }
  }
  // Each place of an edited value becomes a segment of its own.
  for (size_t d = 0; d < values.size(); ++d) {
    if (value_edits[d].empty()) continue;
    for (size_t k : value_places[d]) {
      s->segments.push_back(value_segment(xml, s->rule_values[k], groups.size()));
      groups.push_back({values[d].text, {s->segments.size() - 1}, {0}});
      edits.push_back(value_edits[d]);
    }
  }
  // The texts are read: the part is written from the segments and where
  // each stands in its group.
  for (GroupText& g : groups) std::string().swap(g.text);
  std::vector<GroupText>().swap(values);
  std::vector<std::string>().swap(for_rules.texts);
  return apply(xml, *s, groups, edits);
}

bool PartRedactor::leaks_in_search_text(const std::string& text) const {
  if (auto link = url_decoded(text); link && leaks_in_plain_text(link->text)) return true;
  return leaks_in_plain_text(text);
}

bool PartRedactor::leaks_in_plain_text(const std::string& text) const {
  auto hits = originals_.find_all(text);
  if (!hits) return true;
  if (hits->empty()) return false;
  std::vector<char> covered(text.size(), 0);
  if (!mark_replacements(replacements_, text, covered)) return true;
  for (const auto& h : *hits) {
    auto from = covered.begin() + h.start;
    if (std::find(from, from + originals_.needle(h.needle).size(), 0) != from + originals_.needle(h.needle).size())
      return true;
  }
  return false;
}

bool PartRedactor::leaks_in_text(std::string_view read) const {
  return !originals_.empty() && leaks_in_search_text(search_form(read));
}

std::expected<bool, InplaceFailure> PartRedactor::leaks(std::string_view xml, PartKind kind) const {
  if (originals_.empty()) return false;
  ScanFilter filter;
  filter.may_hold = [this](std::string_view raw) { return may_hold(raw); };
  auto s = scan_part(xml, kind, filter);
  if (!s) return std::unexpected(failure(RebuildCause::UnreadablePart, s.error()));
  for (const GroupText& g : group_texts(*s)) {
    if (g.text.empty()) continue;
    if (leaks_in_search_text(search_form(g.text))) return true;
  }
  return false;
}

}  // namespace orvek::documents::masking_export::detail
