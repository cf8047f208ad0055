/*
 * Turns picked, dropped or confirmed paths into stored import jobs. Paths are first flattened into
 * a candidate list, folders being scanned recursively; check_candidate then gives each candidate a
 * fate, and add_import_files sorts them into queued, held and skipped. add_files_to_import wraps
 * that blocking work as a task and passes the results to the Importer; drops and the confirmation
 * of long recordings both end up there. A candidate's refusal is an entry in the answer, while a
 * missing sign-in or a failed store write fails the whole call.
 */
#include "import/adding.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/atomic_file.h"
#include "base/log.h"
#include "import/decode.h"
#include "import/failures.h"
#include "import/file_kinds.h"
#include "import/runner.h"
#include "import/transcript_reader.h"
#include "store/import_queue.h"

namespace vesko::import {
namespace {

namespace fs = std::filesystem;

enum class Fate { queue, hold, refuse };

struct Checked {
  Fate fate = Fate::refuse;
  std::string why;     // refuse
  double seconds = 0;  // hold
};

Checked refuse(std::string why) {
  return {Fate::refuse, std::move(why), 0};
}

// The checks run roughly from cheap to costly and stop at the first refusal. The kind decides
// which size limit applies, so it is found before the size is judged.
Checked check_candidate(const fs::path& path, const std::string& name, double longest_secs,
                        bool accept_long) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return refuse("Couldn't open the file.");
  if (!fs::is_regular_file(st)) return refuse("This isn't a file.");
  auto kind = sniff_import_kind(path);
  if (!kind) return refuse(read_failure_text(name, kind.error()));
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return refuse(read_failure_text(name, os_error_text(ec.value())));

  switch (*kind) {
    case ImportKind::pdf:
      return refuse(
          "PDFs can't be imported yet. Export it as a Word (.docx), text or Markdown file "
          "instead.");
    case ImportKind::text: {
      if (size > kMaxTextBytes)
        return refuse(
            fmt::format("This file is {} MB; Vesko reads files up to 10 MB.", size / 1'048'576));
      auto bytes = read_file(path);
      if (!bytes) return refuse(read_failure_text(name, bytes.error()));
      // Read once on trial so an unreadable text is refused now; its turn reads it again.
      auto parsed = parse_transcript_file(*bytes, name);
      if (!parsed) return refuse(import_error_text(parsed.error()));
      return {Fate::queue, {}, 0};
    }
    case ImportKind::audio:
      break;
  }
  if (size > kMaxRecordingBytes)
    return refuse(fmt::format("This file is {} GB; Vesko reads recordings up to 16 GB.",
                              size / 1'073'741'824ULL));
  auto probe = probe_audio_file(path);
  if (!probe) return refuse(audio_import_error_text(probe.error(), name));
  // A recording of unknown length is queued as it is. With a limit of 14,400 s, one of 18,000 s is
  // held unless accept_long is set, one of exactly 14,400 s is queued, and one of 0.4 s is
  // refused.
  if (const auto& length = probe->length_secs) {
    if (!accept_long && *length > longest_secs) return {Fate::hold, {}, *length};
    if (*length < 1.0)
      return refuse(audio_import_error_text({AudioImportError::Kind::TooShort, {}}));
  }
  return {Fate::queue, {}, 0};
}

}  // namespace

void scan_import_folder(const fs::path& folder, int depth, std::vector<fs::path>& candidates) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory iteration has no defined order, so sorting settles the order of the candidates and
  // which of them fit under the limit. The comparison is by raw file-name bytes: "B" comes before
  // "a".
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.starts_with(".") || candidates.size() >= kMaxCandidates) continue;
    std::error_code kind_ec;
    // kind_ec is not looked at: an entry that can't be examined counts as no folder and, with a
    // fitting extension, goes on to check_candidate, which gives the reason.
    if (fs::is_directory(entry, kind_ec)) {
      // Starting from depth 1 with a maximum of 3, files inside folder/a/b are found, and
      // folder/a/b/c is not entered.
      if (depth != kMaxFolderDepth) scan_import_folder(entry, depth + 1, candidates);
      continue;
    }
    const std::string ext = import_extension(entry);
    if (!ext.empty() && (is_audio_extension(ext) || is_text_extension(ext)))
      candidates.push_back(entry);
  }
}

Result<ImportQueue> add_import_files(store::History& history, const std::vector<fs::path>& paths,
                                     double longest_secs, bool accept_long) {
  std::vector<fs::path> candidates;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      scan_import_folder(path, 1, candidates);
      continue;
    }
    // Skips a path that an earlier folder or entry already brought in. Unlike files found in
    // folders, one given directly isn't tested for its extension, so an unsuitable one is reported
    // as skipped rather than passed over.
    if (std::find(candidates.begin(), candidates.end(), path) != candidates.end()) continue;
    if (candidates.size() < kMaxCandidates) candidates.push_back(path);
  }

  ImportQueue answer;
  std::vector<std::string> queued;
  for (const fs::path& path : candidates) {
    const std::string name = file_display_name(path);
    Checked checked = check_candidate(path, name, longest_secs, accept_long);
    switch (checked.fate) {
      case Fate::queue:
        queued.push_back(path.string());
        break;
      case Fate::hold:
        answer.long_.push_back(ImportFile{path.string(), name, checked.seconds});
        break;
      case Fate::refuse:
        answer.skipped.push_back(SkippedFile{name, std::move(checked.why)});
        break;
    }
  }
  // The store gets the whole list in one call; if that fails, the held and skipped lists are
  // dropped with it and the caller sees just the error.
  auto added = store::enqueue_imports(history, queued);
  if (!added) {
    log::warn(kImportTarget, "import: queueing files: {}", added.error());
    return err(queue_failure_text(added.error()));
  }
  answer.queued = *added;
  return answer;
}

Task<Result<ImportQueue>> add_files_to_import(Importer& importer, std::vector<fs::path> paths,
                                              bool accept_long) {
  if (!importer.signed_in()) co_return err(std::string(kSignInToImportText));
  store::History* history = &importer.ports().history;
  auto job = [history, paths = std::move(paths), accept_long] {
    return add_import_files(*history, paths, kLongestUnconfirmedSecs, accept_long);
  };
  auto answer = co_await blocking(std::move(job));
  if (!answer) co_return err(answer.error());
  importer.replace_long_files(answer->long_);
  if (answer->queued > 0) {
    importer.add_queued_files(answer->queued);
    start_import_runner(importer);
  }
  co_return std::move(*answer);
}

Task<Result<ImportQueue>> accept_long_imports(Importer& importer) {
  std::vector<fs::path> paths;
  // The paths go through the whole check again with the length limit lifted, so a file that has
  // vanished since is refused like a new one.
  for (const ImportFile& file : importer.take_long_files()) paths.emplace_back(file.path);
  co_return co_await add_files_to_import(importer, std::move(paths), true);
}

void on_import_drag(Importer& importer, const platform::WindowEvent& event) {
  shell::Emitter& emitter = importer.ports().emitter;
  auto emit = [&emitter](ImportDrag drag) { emitter.emit(events::import_drag, drag); };
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::DragEntered:
      emit(ImportDrag{event.paths.size(), true});
      break;
    case Kind::Dropped: {
      emit(ImportDrag{std::nullopt, false});
      // The task may still run after this handler has returned, when the event could be gone, so
      // it gets its own copies of the paths.
      std::vector<fs::path> paths(event.paths.begin(), event.paths.end());
      spawn(add_dropped_files(importer, std::move(paths)), "import-drop");
      break;
    }
    case Kind::DragLeft:
      emit(ImportDrag{std::nullopt, false});
      break;
    default:
      break;
  }
}

// A drop has no caller waiting for a result, so both outcomes go out as events. Passing false
// means long recordings are held for confirmation.
Task<void> add_dropped_files(Importer& importer, std::vector<fs::path> paths) {
  auto added = co_await add_files_to_import(importer, std::move(paths), false);
  shell::Emitter& emitter = importer.ports().emitter;
  if (added)
    emitter.emit(events::import_added, *added);
  else
    emitter.emit(events::import_refused, added.error());
}

}  // namespace vesko::import
