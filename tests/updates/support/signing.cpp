/*
 * Runs command-line tools for the tests and hands back what they wrote as strings. SigningKey
 * makes one key pair when constructed; setting and sign then work from that pair's folder, so its
 * files are needed as long as the object is used. A tool that can't start or exits with anything
 * but 0 makes run_program answer false, which its callers turn into an exception.
 */
#include "support/signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesko::testing_support {

bool run_program(const std::vector<std::string>& argv) {
  // execvp takes pointers to mutable, null-terminated strings, hence the copies and the closing
  // nullptr.
  std::vector<std::string> owned = argv;
  std::vector<char*> raw;
  for (auto& a : owned) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as failed, as does 127, its exit code when execvp can't start
  // the program.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8. The NUL
  // that EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

SigningKey::SigningKey() {
  if (!run_program({"minisign", "-G", "-W", "-q", "-p", (dir_ / "key.pub").string(), "-s",
                    (dir_ / "key.sec").string()}))
    throw std::runtime_error("minisign couldn't make a key pair");
}

std::string SigningKey::setting() const {
  return base64(read_whole(dir_ / "key.pub"));
}

std::string SigningKey::sign(std::string_view data, std::string_view trusted_comment,
                             bool legacy) const {
  // Each call writes to these same two names, so calls on one key must not overlap.
  const auto file = dir_ / "signed";
  const auto sig = dir_ / "signed.minisig";
  write_whole(file, data);
  std::vector<std::string> argv{
      "minisign",    "-S", "-q",         "-s", (dir_ / "key.sec").string(), "-m",
      file.string(), "-x", sig.string(), "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  if (!run_program(argv)) throw std::runtime_error("minisign couldn't sign");
  return read_whole(sig);
}

}  // namespace vesko::testing_support
