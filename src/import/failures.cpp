/*
 * Turns the error text of a failed import step into one sentence for the user. The builders share
 * no state: each gets the system's error number back out of the text, since the text is the only
 * thing handed to it. From that number come the cause, worded by the operating-system helper, and
 * the remedy, which differs between reading the user's file and writing to the notes folder or
 * library. When the text carries no number, the write sentences leave the cause out and fall back
 * to a general remedy.
 */
#include "import/failures.h"

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "import/one_file.h"

namespace vesko::import {

namespace {

// `"name"`, or "the file" for a file without one.
std::string quoted(std::string_view name) {
  return name.empty() ? std::string("the file") : fmt::format("\"{}\"", name);
}

// ": why" for an error whose cause is known, else nothing: the library's other texts are not
// the user's words.
std::string because(std::string_view error) {
  // The colon belongs to the returned part, so a sentence closes cleanly without a cause: "in
  // Vesko Notes." instead of "in Vesko Notes: .".
  return error_number_of(error) ? fmt::format(": {}", os_failure_reason(error)) : std::string();
}

// What frees the way for a write to the notes folder or the library.
std::string_view write_remedy(std::optional<int> errnum) {
  if (!errnum) return "check the disk";
  switch (*errnum) {
    case ENOSPC:
    case EDQUOT:
      return "free some disk space";
    case EACCES:
    case EPERM:
    case EROFS:
      return "make sure Vesko can write to the disk";
    default:
      return "check the disk";
  }
}

}  // namespace

std::string read_failure_text(std::string_view name, std::string_view error) {
  const std::optional<int> errnum = error_number_of(error);
  // A missing file gets its own fixed text, before the template whose advice to open the file
  // again couldn't be followed.
  if (errnum == ENOENT) return std::string(kFileGoneText);
  const bool denied = errnum && (*errnum == EACCES || *errnum == EPERM);
  return fmt::format(
      "Couldn't read {}: {}. Nothing was imported from it; {}, then import it again.", quoted(name),
      os_failure_reason(error),
      denied ? "give your account read access to it" : "check that it opens");
}

std::string save_failure_text(std::string_view name, std::string_view error) {
  return fmt::format(
      "Couldn't save the copy of {} in Vesko Notes{}. The original file is untouched; {}, then "
      "import it again.",
      quoted(name), because(error), write_remedy(error_number_of(error)));
}

std::string library_failure_text(std::string_view name, std::string_view error) {
  return fmt::format(
      "Couldn't add {} to the library{}. The original file is untouched; {}, then import it "
      "again.",
      quoted(name), because(error), write_remedy(error_number_of(error)));
}

std::string queue_failure_text(std::string_view error) {
  return fmt::format(
      "Couldn't add the files to the import list{}. Nothing was imported and the files are "
      "untouched; {}, then import them again.",
      because(error), write_remedy(error_number_of(error)));
}

std::string queue_read_failure_text(std::string_view error) {
  return fmt::format(
      "Couldn't read the import list from the library{}. The files waiting in it are kept; {}, "
      "then choose Resume.",
      because(error), write_remedy(error_number_of(error)));
}

// Gives no remedy and doesn't ask for a new import, because the note itself is already stored.
std::string markdown_failure_text(std::string_view file, std::string_view error) {
  return fmt::format(
      "The note is in the library, but its Markdown file {} couldn't be saved in Vesko "
      "Notes{}.",
      quoted(file), because(error));
}

}  // namespace vesko::import
