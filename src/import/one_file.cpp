/*
 * Turns one queued file into a note and reports how that ended as a FileOutcome. import_one hashes
 * the file, finds its kind, skips what an earlier note already holds, and hands the rest to the
 * text or the recording path. Text is parsed, written out as Markdown and stored, and may be
 * queued for a summary. A recording is decoded into a part file, then its note is stored and
 * linked to the queue row, and only then does the file get its final name; that order lets an
 * interrupted import resume. Slow work runs on the blocking pool while the coroutine waits.
 */
#include "import/one_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/atomic_file.h"
#include "base/local_time.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "import/decode.h"
#include "import/failures.h"
#include "import/file_kinds.h"
#include "import/text_scan.h"
#include "import/transcript_reader.h"
#include "notes/markdown.h"
#include "notes/note_files.h"
#include "store/erase.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/note_edits.h"
#include "store/text_rules.h"

namespace vesko::import {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::array<std::string_view, 39> kFillerWords = {
    "recording", "recordings", "audio", "voice", "memo",  "memos",   "new",
    "untitled",  "document",   "note",  "notes", "file",  "meeting", "transcript",
    "export",    "copy",       "final", "video", "vid",   "img",     "mov",
    "dsc",       "whatsapp",   "ptt",   "call",  "at",    "am",      "pm",
    "gmt",       "zoom",       "sound", "clip",  "track", "rec",     "voicemail",
    "dictation", "mp3",        "m4a",   "wav"};

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
// The second hash starts from the first basis with its halves swapped. Notes are looked up by the
// hash text built from these constants, so changing one would make files imported earlier look
// new.
constexpr std::uint64_t kFnvBasisSwapped = 0x84222325cbf29ce4ULL;
constexpr std::string_view kDecoderDiedText =
    "Vesko couldn't read the sound in this file (the decoder stopped on it).";

bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  const GeneralCategory g = general_category(c);
  return g == GeneralCategory::DecimalNumber || g == GeneralCategory::LetterNumber ||
         g == GeneralCategory::OtherNumber;
}

bool is_title_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xAA && is_alphabetic(c));
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Found ws = find_white_space(text, pos);
    const std::size_t end = ws.found() ? ws.pos : text.size();
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    if (!ws.found()) break;
    pos = ws.pos + ws.len;
  }
  return words;
}

// Says whether a word can carry a title: 'recording' and '(2024-01-05)' cannot, 'Q3' can.
// Punctuation alone strips down to an empty core, and all_of is true on an empty range, so '--'
// does not count either.
bool meaningful(std::string_view word) {
  const std::string lower = to_lower_full(word).value_or(std::string(word));
  const std::string_view core = strip_if(lower, [](char32_t c) { return !is_alphanumeric(c); });
  if (std::all_of(core.begin(), core.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':';
      }))
    return false;
  if (std::find(kFillerWords.begin(), kFillerWords.end(), core) != kFillerWords.end()) return false;
  // Letters followed by a long number: a camera's or recorder's counter (REC20240105).
  std::size_t digits = 0;
  // 'rec20240105' splits into 'rec' and eight digits and is refused; 'apollo11' has only two
  // digits and passes, and 'b2b2024' passes because a digit is left among its letters.
  while (digits < core.size() && core[core.size() - 1 - digits] >= '0' &&
         core[core.size() - 1 - digits] <= '9')
    ++digits;
  const std::string_view letters = core.substr(0, core.size() - digits);
  bool only_letters = true;
  for (Utf8Iter it(letters); !it.done(); it.next())
    if (!is_title_letter(it.code_point())) only_letters = false;
  return !(only_letters && digits >= 4);
}

// Strips repeated endings too, so `piece` must not be empty: an empty one would match forever.
void remove_trailing(std::string& text, std::string_view piece) {
  while (text.size() >= piece.size() &&
         std::string_view(text).substr(text.size() - piece.size()) == piece)
    text.resize(text.size() - piece.size());
}

void replace_chars(std::string& text, std::string_view from, char to) {
  for (char& c : text)
    if (from.find(c) != std::string_view::npos) c = to;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A new file only: a name another writer took in the meantime is not overwritten.
Status write_new_file(const fs::path& path, std::string_view text) {
  auto fd = create_exclusive(path, 0600);
  if (!fd) return err(fd.error());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd->get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because the removal may change it. The file was created exclusively
      // above, so the half-written one is this function's own to remove.
      const int e = errno;
      remove_quietly(path);
      return err(os_error_text(e));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// When `failed` is set, the other two fields carry no answer; `kind` may then still show its
// default.
struct FileLook {
  std::optional<std::string> failed;  // the Failed message
  std::string hash;
  ImportKind kind = ImportKind::audio;
};

FileLook look_at_file(const fs::path& path, const std::string& name) {
  FileLook look;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::is_regular_file(st)) {
    look.failed =
        !ec && fs::exists(st) ? "This isn't a file Vesko can read." : std::string(kFileGoneText);
    return look;
  }
  auto hash = import_file_hash(path);
  if (!hash) {
    look.failed = hash.error() == std::errc::no_such_file_or_directory
                      ? std::string(kFileGoneText)
                      : read_failure_text(name, os_error_text(hash.error().value()));
    return look;
  }
  look.hash = std::move(*hash);
  auto kind = sniff_import_kind(path);
  if (!kind) {
    look.failed = read_failure_text(name, kind.error());
    return look;
  }
  look.kind = *kind;
  return look;
}

std::int64_t now_of(const ImportPorts& ports) {
  return ports.host.now_ms();
}

Result<fs::path> make_notes_folder(const ImportPorts& ports) {
  auto folder = ports.host.notes_folder();
  if (!folder) return err(folder.error());
  if (Status made = folders::make_folder_private_when_new(*folder); !made)
    return err(std::move(made).error());
  return *folder;
}

// Text steps.
Task<FileOutcome> import_text(ImportContext& ctx, const fs::path& path, std::string name,
                              std::string hash) {
  const ImportPorts& ports = ctx.ports();
  // Two failures stay apart: the outer result carries a ready message about reading, the inner one
  // the parser's error, which still has to be put into words.
  auto read_job = [path, name]() -> Result<Result<TranscriptFile, TranscriptError>> {
    auto bytes = read_file(path);
    if (!bytes) return err(read_failure_text(name, bytes.error()));
    return parse_transcript_file(*bytes, name);
  };
  auto read = co_await blocking(std::move(read_job));
  if (!read) co_return Failed{read.error()};
  if (!*read) co_return Failed{import_error_text(read->error())};
  TranscriptFile file = std::move(read->value());

  const std::int64_t now = now_of(ports);
  std::optional<std::int64_t> date = file.date_ms;
  if (!date) {
    auto job = [path] { return file_date_ms(path); };
    if (auto on_disk = co_await blocking(std::move(job)); on_disk) date = *on_disk;
  }
  Note note;
  // The transcript's own date comes first, then the file's, then now. The cap at now keeps a note
  // from being dated in the future.
  note.created_ms = std::min(date.value_or(now), now);
  const std::string_view own_title = file.title ? trim(*file.title) : std::string_view{};
  note.title = std::string(
      store::first_chars(own_title.empty() ? title_from_file_name(name) : std::string(own_title),
                         kMaxImportTitleChars));
  // The body is either segments or plain notes. The length is the latest finite end, since a
  // single infinite end would win every later max.
  if (auto* segments = std::get_if<Segments>(&file.body)) {
    note.segments = std::move(segments->segments);
    for (const Segment& s : note.segments)
      if (std::isfinite(s.end)) note.seconds = std::max(note.seconds, s.end);
  } else {
    note.my_notes = std::move(std::get<MyNotes>(file.body).text);
  }
  if (file.truncated) note.error = std::string(kCutTextNotice);
  note.state = NoteState::done;
  note.imported = name;

  auto folder = make_notes_folder(ports);
  std::optional<fs::path> markdown;
  // Said beside the file: the note is in the library without its Markdown file.
  std::string notice;
  if (!folder) notice = folder.error();
  if (folder) {
    // The name is free now but could be taken before the write; write_new_file then fails rather
    // than overwrite, and the import goes on with a notice. The text is rendered before the job
    // starts, from a note without a transcript_path.
    const fs::path md =
        notes::unique_file_path(*folder, notes::note_file_stem(note.created_ms, note.title), "md");
    auto write_job = [md, text = notes::render_note_markdown(note)] {
      return write_new_file(md, text);
    };
    if (auto written = co_await blocking(std::move(write_job)); written) {
      markdown = md;
      note.transcript_path = md.string();
    } else {
      log::warn(kImportTarget, "import: writing {}: {}", md.string(), written.error());
      notice = markdown_failure_text(md.filename().string(), written.error());
    }
  }
  if (!notice.empty()) {
    note.error = note.error ? fmt::format("{} {}", *note.error, notice) : notice;
  }

  const std::uint64_t words = note.segments.empty()
                                  ? store::count_words(store::segments_from_text(note.my_notes), 40)
                                  : store::count_words(note.segments, 40);

  store::History* history = &ports.history;
  auto insert_job = [history, note, hash] {
    return store::insert_imported_note(*history, note, hash);
  };
  auto id = co_await blocking(std::move(insert_job));
  // Without a note the Markdown file would be left behind with nothing pointing to it, so it goes
  // too.
  if (!id) {
    if (markdown) remove_quietly(*markdown);
    co_return Failed{library_failure_text(name, id.error())};
  }
  // Shorter notes are not queued for a summary. A failed queueing does not undo the import; it
  // only leaves the waiting count alone.
  if (words >= 40) {
    const std::int64_t note_id = *id;
    auto stage_job = [history, note_id] { return store::enqueue_summary_stage(*history, note_id); };
    if (auto queued = co_await blocking(std::move(stage_job)); queued)
      ctx.importer.add_summary_waiting();
  }
  co_return Imported{*id, std::move(notice)};
}

using Decoded = Result<DecodedAudio, AudioImportError>;
// The decoder's answer, or the text of the failure that ended the job instead.
using DecodeJobEnd = std::variant<Decoded, std::string>;

// Shared by the pool thread and the waiting coroutine. `seconds` is atomic because both touch it
// during the job; `result` is plain and may be read only after `done` is stopped.
struct DecodeRun {
  std::atomic<double> seconds{0};
  StopSource done;  // stopped once the job has ended
  std::optional<DecodeJobEnd> result;
};

// Decodes on the blocking pool while this task shows the decoder's progress every 300 ms.
Task<DecodeJobEnd> decode_with_progress(ImportContext& ctx, const fs::path& source,
                                        const fs::path& part, std::uint64_t cap) {
  auto run = std::make_shared<DecodeRun>();
  auto job = [run, stop = ctx.stop, source, part, cap] {
    // A cancel reaches the decoder through this callback. The wait below does not watch ctx.stop,
    // so the caller gets control back only once the decoder has returned and the part file can be
    // removed.
    auto should_stop = [stop] { return stop.stop_requested(); };
    auto progress = [run](double s) { run->seconds.store(s); };
    return decode_audio_for_import(source, part, cap, should_stop, progress);
  };
  asio::post(blocking_pool(), [run, job = std::move(job)]() mutable {
    // Whatever happens, a result must be set and then `done` stopped, in this order. An escaping
    // exception would leave the loop below waiting without end, and stopping first would let it
    // read an empty result.
    try {
      run->result.emplace(std::in_place_index<0>, job());
    } catch (...) {
      run->result.emplace(std::in_place_index<1>, describe_exception(std::current_exception()));
    }
    run->done.request_stop();
  });
  while (!run->done.stop_requested()) {
    co_await sleep_or_stop(ctx.clock(), 300ms, run->done.token());
    if (!run->done.stop_requested()) ctx.importer.set_decoding_progress(run->seconds.load());
  }
  co_return std::move(*run->result);
}

// Recording steps.
Task<FileOutcome> import_recording(ImportContext& ctx, const store::QueuedImport& row,
                                   const fs::path& path, std::string name, std::string hash) {
  const ImportPorts& ports = ctx.ports();
  Importer& importer = ctx.importer;
  store::History* history = &ports.history;

  // A row that got as far as storing its note resumes at sending.
  if (row.note_id) {
    const std::int64_t note_id = *row.note_id;
    struct Earlier {
      bool exists = false;
      bool has_recording = false;
      double seconds = 0;
    };
    auto job = [history, note_id] {
      Earlier e;
      auto note = store::get_note(*history, note_id);
      // A read that fails or finds no note leaves `exists` false, and the import then goes on from
      // the start.
      if (!note || !*note) return e;
      e.exists = true;
      std::error_code ec;
      const auto& audio = (*note)->audio_path;
      e.has_recording = audio && fs::is_regular_file(*audio, ec);
      e.seconds = (*note)->seconds;
      return e;
    };
    auto earlier = co_await blocking(std::move(job));
    // The recording is in place, so it is not decoded again. The row is removed before sending,
    // which works from the note.
    if (earlier && earlier->has_recording) {
      const std::int64_t row_id = row.id;
      auto remove_job = [history, row_id] { return store::remove_import(*history, row_id); };
      (void)co_await blocking(std::move(remove_job));
      std::optional<std::string> no_notice;
      co_return co_await send_imported_recording(ctx, name, note_id, earlier->seconds,
                                                 std::move(no_notice));
    }
    // Stopped before its recording got its name: made afresh.
    if (earlier && earlier->exists) co_await discard_cancelled_import(importer, note_id);
  }

  // The import's own sending is a recovery: none starts while another runs.
  while (!ports.recoveries.recovering_ids().empty() && !ctx.stopped())
    co_await sleep_or_stop(ctx.clock(), 500ms, ctx.stop);
  if (ctx.stopped()) co_return Cancelled{};

  // Asked before decoding, so a Stop here leaves no part file and no new note behind.
  if (co_await check_notes_allowance(importer)) co_return Stop{std::string(kAllowanceText)};

  // A probe that fails tells nothing: no length, no date.
  auto probe_job = [path] { return probe_audio_file(path).value_or(AudioProbe{}); };
  auto probed = co_await blocking(std::move(probe_job));
  const AudioProbe probe = probed ? *probed : AudioProbe{};

  std::optional<std::int64_t> created;
  if (probe.recorded_ms) created = plausible_time_ms(*probe.recorded_ms);
  if (!created) {
    auto job = [path] { return file_date_ms(path); };
    if (auto on_disk = co_await blocking(std::move(job)); on_disk) created = *on_disk;
  }
  const std::int64_t created_ms = created.value_or(now_of(ports));
  const std::string title = title_from_file_name(name);

  auto folder = make_notes_folder(ports);
  if (!folder) co_return Failed{fmt::format("{} The original file is untouched.", folder.error())};

  // 'Recording 12.m4a' has no meaningful word and so no title; its stem 'Recording 12' then serves
  // for the file name, while the note's title stays empty.
  const std::string stem =
      notes::note_file_stem(created_ms, title.empty() ? fs::path(name).stem().string() : title);
  const fs::path wav = notes::unique_file_path(*folder, stem, "wav");
  // The decoder writes beside the final name, so a half-decoded file is not mistaken for a
  // finished one; the resume check above looks for the path stored in the note, not for the part
  // file.
  const fs::path part = fmt::format("{}.part", wav.string());

  const double longest = ctx.limits.longest_recording_secs;
  // Only for the progress display. An unknown length shows as 0, and a wild one is held to ten
  // times the limit: with 3600 seconds allowed, no more than 36000.
  double total = probe.length_secs && std::isfinite(*probe.length_secs) ? *probe.length_secs : 0.0;
  total = std::min(total, std::max(longest, 1.0) * 10);
  importer.show_decoding_item(name, total);

  // In samples, at 16,000 a second: 3600 seconds make 57,600,000. The length below divides by the
  // same rate, so the two must change together.
  const auto cap = static_cast<std::uint64_t>(longest * 16'000);
  DecodeJobEnd job_end = co_await decode_with_progress(ctx, path, part, cap);
  if (const auto* died = std::get_if<std::string>(&job_end)) {
    remove_quietly(part);
    log::warn(kImportTarget, "import: decoding {}: {}", name, *died);
    co_return Failed{std::string(kDecoderDiedText)};
  }
  const Decoded& decoded = std::get<Decoded>(job_end);
  if (!decoded) {
    remove_quietly(part);
    const AudioImportError& e = decoded.error();
    if (e.kind == AudioImportError::Kind::Stopped) co_return Cancelled{};
    co_return Failed{audio_import_error_text(e, name)};
  }
  const DecodedAudio audio = decoded.value();
  const double seconds = static_cast<double>(audio.samples) / 16'000.0;

  std::optional<std::string> notice;
  if (audio.cut) notice = cut_recording_notice(probe.length_secs, longest);

  Note note;
  note.created_ms = created_ms;
  note.title = title;
  note.seconds = seconds;
  // Names the final file before it exists. If the program stops before the move, the resume branch
  // finds a note whose recording is missing and starts afresh.
  note.audio_path = wav.string();
  note.state = NoteState::unprocessed;
  note.imported = name;
  auto insert_job = [history, note, hash] {
    return store::insert_imported_note(*history, note, hash);
  };
  auto inserted = co_await blocking(std::move(insert_job));
  if (!inserted) {
    remove_quietly(part);
    co_return Failed{library_failure_text(name, inserted.error())};
  }
  const std::int64_t note_id = *inserted;
  const std::int64_t row_id = row.id;
  // From here on the row names its note, which is what leads a later run past the duplicate check
  // in import_one and into the resume branch.
  auto link_job = [history, row_id, note_id] {
    return store::set_import_note(*history, row_id, note_id);
  };
  (void)co_await blocking(std::move(link_job));

  auto move_job = [part, wav, folder = *folder, stem] {
    return move_into_free_name(part, wav, folder, stem);
  };
  auto moved = co_await blocking(std::move(move_job));
  if (!moved) {
    remove_quietly(part);
    // Only the row goes with the part file: the file the row names was never put in place, and
    // by now its name may belong to someone else's file.
    auto delete_job = [history, note_id, wav] {
      auto rows = store::delete_note_rows(*history, std::vector<std::int64_t>{note_id});
      if (rows) (void)store::forget_deleted_recording(*history, {wav.string()});
    };
    (void)co_await blocking(std::move(delete_job));
    co_return Failed{save_failure_text(name, moved.error())};
  }
  // Another file may have taken the name during the decode. The note must then follow the
  // recording to its new name, or it would point to someone else's file.
  if (*moved != wav) {
    auto audio_job = [history, note_id, moved_to = moved->string()] {
      return store::update_note(*history, note_id,
                                [&moved_to](Note& n) { n.audio_path = moved_to; });
    };
    (void)co_await blocking(std::move(audio_job));
  }
  // The row has to stay until the recording is in place, because it is what brings an interrupted
  // import back.
  auto remove_job = [history, row_id] { return store::remove_import(*history, row_id); };
  (void)co_await blocking(std::move(remove_job));
  co_return co_await send_imported_recording(ctx, name, note_id, seconds, std::move(notice));
}

}  // namespace

// The byte count is in plain hex and the two hashes are padded to 16 digits, so the parts keep
// their places. An empty file gives '0-cbf29ce48422232584222325cbf29ce4'.
std::string import_hash_text(std::uint64_t bytes, std::uint64_t a, std::uint64_t b) {
  return fmt::format("{:x}-{:016x}{:016x}", bytes, a, b);
}

Result<std::string, std::error_code> import_file_hash(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return err(std::error_code(errno, std::generic_category()));
  std::uint64_t n = 0;
  std::uint64_t a = kFnvBasis;
  std::uint64_t b = kFnvBasisSwapped;
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(std::error_code(errno, std::generic_category()));
    }
    if (got == 0) break;
    n += static_cast<std::uint64_t>(got);
    for (ssize_t i = 0; i < got; ++i) {
      const unsigned char x = buffer[static_cast<std::size_t>(i)];
      a = (a ^ x) * kFnvPrime;
      const std::uint64_t m = (b ^ x) * kFnvPrime;
      // The second hash takes the same step and then rotates left by one bit, so the two differ in
      // more than their start. Overflow wraps, as unsigned arithmetic defines.
      b = (m << 1) | (m >> 63);
    }
  }
  return import_hash_text(n, a, b);
}

std::string title_from_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string text(dot == std::string_view::npos ? name : name.substr(0, dot));
  // These endings must go before the separators are replaced, since they contain them.
  // 'Standup-Meeting Recording.transcript.txt' loses '.txt', '.transcript' and '-Meeting
  // Recording' in that order and leaves 'Standup'.
  remove_trailing(text, ".transcript");
  remove_trailing(text, "-Meeting Recording");
  remove_trailing(text, "_Recording");
  // A name with spaces is already separated, so only '_' is replaced: 'Team-sync notes_v1' keeps
  // its hyphen. Without spaces, 'Team_sync-2' becomes 'Team sync 2'.
  if (text.find(' ') != std::string::npos)
    replace_chars(text, "_", ' ');
  else
    replace_chars(text, "_-.", ' ');
  text = collapse_white_space(text);

  // A copy counter: "Team sync (2)".
  if (const std::size_t open = text.rfind(" ("); open != std::string::npos) {
    std::string_view counter = std::string_view(text).substr(open + 2);
    while (!counter.empty() && counter.back() == ')') counter.remove_suffix(1);
    if (all_ascii_digits(counter)) text.resize(open);
  }

  const auto words = words_of(text);
  // One meaningful word keeps the whole text: 'Recording budget 2024' stays as it is, while
  // 'Recording 2024' gives an empty title, which callers must be ready for.
  if (std::none_of(words.begin(), words.end(), meaningful)) return {};
  return std::string(store::first_chars(text, kMaxImportTitleChars));
}

std::string already_imported_text(std::string_view title) {
  const std::string_view trimmed = trim(title);
  if (trimmed.empty()) return "Already imported as an earlier note.";
  return fmt::format("Already imported as \u201c{}\u201d.", trimmed);
}

std::string cut_recording_notice(std::optional<double> length_secs, double longest_secs) {
  // Both openings end in 'o' and the format string goes on with 'nly', giving 'only' in either
  // case, so the strings must be changed together.
  const std::string first =
      length_secs && std::isfinite(*length_secs)
          ? fmt::format("This recording is {}; o", notes::format_length(*length_secs))
          : std::string("This recording is longer than a note holds; o");
  return fmt::format("{}nly the first {} of it were imported. The original file is untouched.",
                     first, notes::format_length(longest_secs));
}

// `ctx` and `row` are references held across the waits, so the caller must keep both alive until
// the task ends.
Task<FileOutcome> import_one(ImportContext& ctx, const store::QueuedImport& row, std::string name) {
  if (!ctx.importer.signed_in()) co_return Stop{std::string(kSignedOutText)};
  const fs::path path = row.path;

  auto look_job = [path, name] { return look_at_file(path, name); };
  auto look = co_await blocking(std::move(look_job));
  if (!look) co_return Failed{look.error()};
  if (look->failed) co_return Failed{*look->failed};
  if (ctx.stopped()) co_return Cancelled{};

  store::History* history = &ctx.ports().history;
  auto dup_job = [history, hash = look->hash] {
    return store::find_note_by_import_hash(*history, hash);
  };
  auto earlier = co_await blocking(std::move(dup_job));
  // A resumed row finds the note it stored itself, which is no duplicate: with note_id 7, finding
  // 7 goes on and finding 5 is skipped. A lookup that fails does not stop the import.
  if (earlier && *earlier && (!row.note_id || *row.note_id != (*earlier)->first))
    co_return Skipped{already_imported_text((*earlier)->second)};

  switch (look->kind) {
    case ImportKind::pdf:
      co_return Skipped{import_error_text(TranscriptError::pdf())};
    case ImportKind::text:
      co_return co_await import_text(ctx, path, std::move(name), std::move(look->hash));
    case ImportKind::audio:
      break;
  }
  co_return co_await import_recording(ctx, row, path, std::move(name), std::move(look->hash));
}

}  // namespace vesko::import
