/*
 * Builds tar archives for tests: tar_of writes the given files into a temporary folder, runs the
 * tar tool on them and reads the result back as bytes, while update_archive calls it with two
 * fixed member names.
 */
#include "support/archive.h"

#include <filesystem>
#include <stdexcept>

#include "common/temp_dir.h"
#include "support/signing.h"

namespace vesko::testing_support {

std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::vector<std::string>& options) {
  TempDir dir("vesko-archive");
  std::vector<std::string> argv = {"tar", "-cf", (dir / "out.tar").string(), "-C",
                                   (dir / "in").string()};
  // Options go in ahead of -cf. File names are appended after -C, so tar looks them up inside
  // `in`.
  argv.insert(argv.begin() + 1, options.begin(), options.end());
  std::filesystem::create_directory(dir / "in");
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories((dir / "in" / name).parent_path());
    write_whole(dir / "in" / name, bytes);
    argv.push_back(name);
  }
  if (!run_program(argv)) throw std::runtime_error("tar couldn't make the archive");
  return read_whole(dir / "out.tar");
}

std::string update_archive(const std::string& command, const std::string& window_part) {
  return tar_of({{"vesko", command}, {"vesko-window", window_part}});
}

}  // namespace vesko::testing_support
