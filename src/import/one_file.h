// Importing one queued file: a transcript or notes file becomes a finished note at once; a
// recording is decoded into the notes folder, stored as a note not processed yet and sent
// through its recovery. Before either, the file's fingerprint keeps the same file from being
// imported twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "base/runtime.h"
#include "import/sending.h"
#include "import/state.h"
#include "store/import_queue.h"

namespace vesko::import {

inline constexpr std::string_view kFileGoneText = "The file is gone (moved or deleted).";
inline constexpr std::string_view kCutTextNotice =
    "The text was longer than a note holds; the end was left out.";
inline constexpr std::size_t kMaxImportTitleChars = 200;

// "<byte count in hex>-<FNV-1a>-<the same with its halves swapped, rotated per byte>": what a
// note keeps of the file it was imported from.
Result<std::string, std::error_code> import_file_hash(const std::filesystem::path& path);
// The hash text of a byte count and the two running hashes.
std::string import_hash_text(std::uint64_t bytes, std::uint64_t a, std::uint64_t b);

// A title from a file name, or empty when the name holds nothing but dates, counters and words
// like "recording" or "zoom". At most 200 characters.
std::string title_from_file_name(std::string_view name);

// "Already imported as “title”." (or "as an earlier note" for a blank title).
std::string already_imported_text(std::string_view title);

// The cut notice of a recording longer than a note holds.
std::string cut_recording_notice(std::optional<double> length_secs, double longest_secs);

Task<FileOutcome> import_one(ImportContext& ctx, const store::QueuedImport& row, std::string name);

}  // namespace vesko::import
