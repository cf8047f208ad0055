// Subtitle cues into transcript segments.
#include "import/subtitles.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "import/html.h"
#include "import/text_scan.h"
#include "import/timestamps.h"
#include "import/transcript_dates.h"
#include "import/written_notes.h"

namespace vesko::import {

namespace {

struct Cue {
  std::string text;
  std::optional<std::string> speaker;
  double start = 0;
  double end = 0;
};

std::vector<std::string_view> blocks_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t cut = text.find("\n\n", pos);
    out.push_back(text.substr(pos, cut == text.npos ? text.npos : cut - pos));
    if (cut == text.npos) break;
    pos = cut + 2;
  }
  return out;
}

std::vector<std::string_view> block_lines(std::string_view block) {
  std::vector<std::string_view> out;
  for (std::string_view line : split_lines(block)) {
    std::string_view t = trim(line);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

void give_speakers_from_prefixes(std::vector<Cue>& cues) {
  std::unordered_map<std::string, std::size_t> counts;
  std::size_t named = 0;
  for (const Cue& c : cues) {
    if (c.speaker) continue;
    std::size_t colon = c.text.find(": ");
    if (colon == std::string::npos) continue;
    std::string_view prefix = std::string_view(c.text).substr(0, colon);
    if (!is_speaker_name(prefix)) continue;
    ++counts[clean_speaker(prefix)];
    ++named;
  }
  bool common = named >= 3 && 10 * named >= 6 * cues.size();
  for (Cue& c : cues) {
    if (c.speaker) continue;
    std::size_t colon = c.text.find(": ");
    if (colon == std::string::npos) continue;
    std::string_view prefix = std::string_view(c.text).substr(0, colon);
    auto it = counts.find(clean_speaker(prefix));
    if (it == counts.end() || !(common || it->second >= 2)) continue;
    c.speaker = it->first;
    c.text = std::string(trim(std::string_view(c.text).substr(colon + 2)));
  }
}

// Automatic captions roll: each cue shows the line of the cue before it again above its new
// words, which carry inline timestamps ("<00:05:04.560><c> word</c>"), and a short cue between
// them repeats the line alone. Only in a file that has such timestamps are the lines a cue
// shares with the end of the previous cue taken as shown already; elsewhere a line said twice
// stays twice.
bool has_inline_timestamps(std::string_view text) {
  for (std::size_t lt = text.find('<'); lt != text.npos; lt = text.find('<', lt + 1)) {
    std::size_t gt = text.find_first_of("<>\n", lt + 1);
    if (gt == text.npos) break;
    if (text[gt] == '>' && read_timestamp(text.substr(lt + 1, gt - lt - 1))) return true;
  }
  return false;
}

class RollingCaptions {
 public:
  explicit RollingCaptions(bool on) : on_(on) {}

  // The cue's lines without those it repeats from the end of the cue before.
  std::vector<std::string_view> new_lines(std::vector<std::string_view> lines) {
    if (!on_) return lines;
    std::vector<std::string> seen;
    for (std::string_view l : lines) seen.push_back(collapse_white_space(strip_cue_markup(l).text));
    // Captions roll up by a line or a few; the cap keeps a cue of many lines linear.
    constexpr std::size_t kMostRepeatedLines = 4;
    std::size_t repeated = 0;
    for (std::size_t k = std::min({seen.size(), shown_.size(), kMostRepeatedLines});
         k > 0 && !repeated; --k)
      if (std::equal(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(k),
                     shown_.end() - static_cast<std::ptrdiff_t>(k)))
        repeated = k;
    shown_ = std::move(seen);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(repeated));
    return lines;
  }

 private:
  bool on_;
  std::vector<std::string> shown_;  // the previous cue's lines as a viewer read them
};

}  // namespace

CueText strip_cue_markup(std::string_view text) {
  std::string out;
  std::optional<std::string> speaker;
  std::size_t pos = 0;
  for (;;) {
    std::size_t lt = text.find('<', pos);
    if (lt == text.npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, lt - pos);
    std::size_t gt = text.find('>', lt + 1);
    if (gt == text.npos) {
      out += text.substr(lt);
      break;
    }
    std::string_view tag = text.substr(lt + 1, gt - lt - 1);
    if (!speaker && tag.size() >= 2 && (tag.starts_with("v ") || tag.starts_with("v."))) {
      std::size_t space = tag.find(' ');
      if (space != tag.npos) {
        std::string name = clean_speaker(tag.substr(space + 1));
        if (!name.empty()) speaker = std::move(name);
      }
    }
    pos = gt + 1;
  }
  return CueText{decode_entities(out), std::move(speaker)};
}

TranscriptFile read_subtitles(std::string_view text, std::string_view kind,
                              std::string_view file_name) {
  std::vector<Cue> cues;
  std::vector<std::string> leading;
  std::optional<std::int64_t> date;
  RollingCaptions rolling(has_inline_timestamps(text));
  // A block that ends in a timing line without text, whose text follows after a blank line:
  // rolling captions write a line of one space there, which reading the file made blank.
  std::optional<CueTimes> textless;

  for (std::string_view block : blocks_of(text)) {
    std::vector<std::string_view> lines = block_lines(block);
    if (lines.empty()) continue;
    const std::optional<CueTimes> waiting = std::exchange(textless, std::nullopt);
    auto timing = std::find_if(lines.begin(), lines.end(),
                               [](std::string_view l) { return l.find("-->") != l.npos; });
    std::optional<CueTimes> times;
    if (timing != lines.end()) times = cue_times(*timing);
    if (times) {
      // Lines before the first timing line (a cue number or identifier) are not text. Each
      // later line that reads as a timing line starts the next cue, as in exports that leave
      // out the blank line between cues; a cue number right before it is dropped.
      std::size_t at = static_cast<std::size_t>(timing - lines.begin()) + 1;
      while (times) {
        CueTimes this_cue = *times;
        std::size_t from = at;
        times.reset();
        for (; at < lines.size(); ++at)
          if (lines[at].find("-->") != lines[at].npos && (times = cue_times(lines[at]))) break;
        std::size_t to = at++;
        if (times && to > from && all_ascii_digits(lines[to - 1])) --to;
        if (to == from) {
          if (!times) textless = this_cue;
          continue;
        }
        std::vector<std::string_view> own = rolling.new_lines(
            std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                          lines.begin() + static_cast<std::ptrdiff_t>(to)));
        CueText body = strip_cue_markup(join(own));
        std::string cue_text = collapse_white_space(body.text);
        if (cue_text.empty()) continue;
        cues.push_back(Cue{std::move(cue_text), std::move(body.speaker), this_cue.start,
                           std::max(this_cue.end, this_cue.start)});
      }
      continue;
    }
    std::string_view first = lines.front();
    if (first.starts_with("NOTE") || first.starts_with("WEBVTT")) {
      for (std::string_view line : split_lines(block)) {
        if (date) break;
        date = read_date_line(line);
      }
      continue;
    }
    if (first.starts_with("STYLE") || first.starts_with("REGION")) continue;
    std::vector<std::string_view> words;
    for (std::string_view l : lines)
      if (!all_ascii_digits(l)) words.push_back(l);
    if (waiting) {
      CueText body = strip_cue_markup(join(rolling.new_lines(words)));
      std::string cue_text = collapse_white_space(body.text);
      if (!cue_text.empty())
        cues.push_back(Cue{std::move(cue_text), std::move(body.speaker), waiting->start,
                           std::max(waiting->end, waiting->start)});
      continue;
    }
    std::string loose = collapse_white_space(strip_cue_markup(join(words)).text);
    if (loose.empty()) continue;
    if (cues.empty()) {
      leading.push_back(std::move(loose));
    } else {
      cues.back().text += ' ';
      cues.back().text += loose;
    }
  }

  if (cues.empty()) return read_written_notes(text);
  if (!leading.empty()) {
    std::string joined;
    for (const auto& l : leading) {
      if (!joined.empty()) joined += ' ';
      joined += l;
    }
    double at = cues.front().start;
    cues.insert(cues.begin(), Cue{std::move(joined), std::nullopt, at, at});
  }
  give_speakers_from_prefixes(cues);

  double offset = cues.front().start >= 3600 ? cues.front().start : 0;
  std::vector<Segment> segments;
  for (const Cue& c : cues) {
    double start = c.start - offset, end = c.end - offset;
    if (!segments.empty()) {
      Segment& prev = segments.back();
      if (prev.speaker == c.speaker && start - prev.end <= 2 && prev.text.size() <= 599) {
        prev.text += ' ';
        prev.text += c.text;
        prev.end = std::max(end, prev.end);
        continue;
      }
    }
    Segment s;
    s.speaker = c.speaker;
    s.start = std::max(start, 0.0);
    s.end = std::max({end, start, 0.0});
    s.text = c.text;
    segments.push_back(std::move(s));
  }

  TranscriptFile out;
  out.body = Segments{std::move(segments)};
  out.date_ms = date ? date : date_from_file_name(file_name);
  out.kind = std::string(kind);
  return out;
}

}  // namespace vesko::import
