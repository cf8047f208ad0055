// The sentences of an import that the disk stopped: the file's name (never its path), why in
// words, what was kept and what to do. Each takes the error's own text, which ends in the
// system's "(os error N)" or is the library's text for a full or failing disk.
#pragma once

#include <string>
#include <string_view>

namespace vesko::import {

// The file to import couldn't be opened or read.
std::string read_failure_text(std::string_view name, std::string_view error);
// Its copy in the notes folder couldn't be written or given its name.
std::string save_failure_text(std::string_view name, std::string_view error);
// The library didn't take its note.
std::string library_failure_text(std::string_view name, std::string_view error);
// The import list didn't take the files added to it.
std::string queue_failure_text(std::string_view error);
// The import list couldn't be read, so the import stopped before its next file.
std::string queue_read_failure_text(std::string_view error);
// The note is stored, but its Markdown file `file` couldn't be written.
std::string markdown_failure_text(std::string_view file, std::string_view error);

}  // namespace vesko::import
