// Keys and signatures made at test time with the minisign tool, in a folder of their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_dir.h"

namespace vesko::testing_support {

// Runs a program with its arguments (no shell) and answers whether it exited with 0.
bool run_program(const std::vector<std::string>& argv);

std::string base64(std::string_view bytes);
std::string read_whole(const std::filesystem::path& path);
void write_whole(const std::filesystem::path& path, std::string_view bytes);

class SigningKey {
 public:
  SigningKey();
  // The key file Base64-encoded as one line, as the build setting carries it.
  std::string setting() const;
  // The signature file's text for `data`; legacy signs the file itself instead of its digest.
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   bool legacy = false) const;

 private:
  TempDir dir_{"vesko-keys"};
};

}  // namespace vesko::testing_support
