/*
 * Decides at start whether this process is the first copy or passes its command line to the one
 * already running. claim() alternates between trying the file lock and hand_over() until the lock
 * is taken, the message is acknowledged or an error or the deadline ends it. The winner binds the
 * socket, where connections queue until listen() attaches a GLib watch. From then on accept_all()
 * makes a Connection for each accepted peer, receive() gathers its bytes until decode_handover()
 * reaches a verdict, and drop() frees it. The lock is held as long as the SingleInstance lives,
 * and its right to replace or remove the socket file rests on that.
 */
#include "platform/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"

namespace vesko::platform {
namespace {

constexpr std::string_view kLog = "vesko_lib::platform";
// A command line is far smaller; anything longer is not a start of this program.
constexpr std::uint32_t kMaxBody = 1u << 20;
// The working folder counts as a text, so a message carries at most 4095 arguments.
constexpr std::uint32_t kMaxTexts = 4096;
constexpr auto kStartupWait = std::chrono::seconds(5);
// A connection succeeds as soon as the socket listens, but the answer needs the first copy's main
// loop, so this also covers a copy still between claim() and listen().
constexpr int kAnswerTimeoutSeconds = 5;
// Runs from the accept and isn't restarted by bytes that arrive.
constexpr guint kConnectionTimeoutSeconds = 10;
constexpr char kAck = '\x01';

// Lowest byte first whatever the machine's own order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller has checked that four bytes follow `at`. The step through unsigned char stops a byte
// such as 0x80 from being sign-extended over the higher ones.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

std::string errno_text(int e) {
  return std::strerror(e);
}

// lstat looks at the last path component itself, so a symbolic link there is refused even when it
// leads to a private folder.
Status check_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return err(fmt::format("Couldn't create the folder {}: {}.", folder.string(), ec.message()));
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0)
    return err(fmt::format("Couldn't read the folder {}: {}.", folder.string(), errno_text(errno)));
  // Anyone who can write here could put a socket of their own in its place.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022) != 0)
    return err(fmt::format("The folder {} isn't private to this user.", folder.string()));
  // With umask 022 a new folder arrives as 0755, passes the write test above and is narrowed here;
  // 0775 has already been refused, as 0775 & 022 is 020.
  if ((st.st_mode & 077) != 0) chmod(folder.c_str(), 0700);
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // An equal size is refused too, because the terminating zero needs the last byte.
  if (p.size() >= sizeof(addr.sun_path))
    return err(fmt::format("The path {} is too long for a socket.", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Handed { Done, NotListening };

// Sends `mine` to the copy that listens on `path`.
Result<Handed> hand_over(const sockaddr_un& addr, const Handover& mine) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return err(fmt::format("Couldn't make a socket: {}.", errno_text(errno)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Either there is no socket file yet, or one lies there with nobody listening. Both can change
    // while the other copy starts or ends, so claim() tries again; other failures end it.
    if (errno == ENOENT || errno == ECONNREFUSED) return Handed::NotListening;
    return err(fmt::format("Couldn't reach the running copy of Vesko: {}.", errno_text(errno)));
  }
  // Checked before anything is sent, so the arguments and the folder don't reach another user's
  // process.
  if (!peer_has_uid(fd.get(), getuid()))
    return err("The running copy of Vesko belongs to another user.");
  timeval timeout{kAnswerTimeoutSeconds, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!write_all(fd.get(), encode_handover(mine)))
    return err("The running copy of Vesko closed the connection.");
  char answer = 0;
  ssize_t n;
  do {
    n = ::recv(fd.get(), &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  // A timeout gives -1 and a connection closed without an answer gives 0. The answer means the
  // message was read, not that the first copy has acted on it.
  if (n != 1 || answer != kAck) return err("The running copy of Vesko didn't answer.");
  return Handed::Done;
}

}  // namespace

// The body is built first because its length goes in front. Folder "/a" with the one argument "x"
// gives a count of 2 and a body of 4 + 6 + 5 = 15 bytes, 19 in all.
std::string encode_handover(const Handover& handover) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(handover.args.size() + 1));
  auto text = [&](const std::string& t) {
    put_u32(body, static_cast<std::uint32_t>(t.size()));
    body += t;
  };
  text(handover.cwd);
  for (const auto& a : handover.args) text(a);
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

std::optional<Result<Handover>> decode_handover(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const std::uint32_t length = get_u32(bytes, 0);
  // Judged from the first four bytes, so an oversized message is refused without waiting for its
  // body.
  if (length > kMaxBody) return Result<Handover>(err("the message is too long"));
  if (bytes.size() < 4 + std::size_t{length}) return std::nullopt;
  if (bytes.size() > 4 + std::size_t{length})
    return Result<Handover>(err("bytes follow the message"));
  std::string_view body = bytes.substr(4, length);
  if (body.size() < 4) return Result<Handover>(err("the message has no count"));
  const std::uint32_t count = get_u32(body, 0);
  // At least one text is required: the working folder is taken from texts.front() below.
  if (count == 0 || count > kMaxTexts) return Result<Handover>(err("the count is out of range"));
  std::size_t at = 4;
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes the end of the body, so the subtraction can't wrap.
    if (body.size() - at < 4) return Result<Handover>(err("a text is cut short"));
    const std::uint32_t n = get_u32(body, at);
    at += 4;
    if (body.size() - at < n) return Result<Handover>(err("a text is cut short"));
    texts.emplace_back(body.substr(at, n));
    at += n;
  }
  if (at != body.size()) return Result<Handover>(err("bytes follow the last text"));
  Handover h;
  h.cwd = std::move(texts.front());
  h.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
  return Result<Handover>(std::move(h));
}

// The kernel supplies these credentials, so nothing the peer sends can change them. A failed query
// counts as another user.
bool peer_has_uid(int socket_fd, uid_t uid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return false;
  return cred.uid == uid;
}

std::optional<std::filesystem::path> default_instance_folder() {
  auto runtime = folders::runtime_dir();
  if (!runtime) return std::nullopt;
  return *runtime / std::string(kAppIdentifier);
}

// The GLib callbacks hold its raw address, so it stays in one heap place until drop(). An id of 0
// means that source is gone or about to end by its own return value, and must not be removed
// again.
struct SingleInstance::Connection {
  SingleInstance* owner;
  UniqueFd fd;
  std::string buffer;
  guint watch = 0;
  guint timeout = 0;
};

NoInstanceGuard::NoInstanceGuard(std::string_view reason) {
  log::warn(kLog, "single instance: {}; a second start opens a second copy",
            without_full_stop(reason));
}

SingleInstance::SingleInstance(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path,
                               SecondStartTarget& answer)
    : lock_(std::move(lock)),
      listener_(std::move(listener)),
      socket_path_(std::move(socket_path)),
      answer_(answer) {}

// The sources go first, as their callbacks point to this object and its connections. lock_ is the
// first member and so is destroyed last; were it released before the unlink, a new first copy
// could bind its socket and lose it here.
SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
  for (auto& c : connections_) {
    if (c->watch) g_source_remove(c->watch);
    if (c->timeout) g_source_remove(c->timeout);
  }
  // Still holding the lock, so the socket is ours to remove.
  ::unlink(socket_path_.c_str());
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::filesystem::path& folder,
                                                    const Handover& mine,
                                                    SecondStartTarget& answer) {
  if (auto ok = check_folder(folder); !ok) return err(std::move(ok).error());
  const std::filesystem::path lock_path = folder / "instance.lock";
  const std::filesystem::path socket_path = folder / "instance.sock";
  auto addr = socket_address(socket_path);
  if (!addr) return err(std::move(addr).error());

  // The file's existence means nothing, only the lock on it does, and the kernel drops that even
  // after a crash. O_CLOEXEC matters because a program started from here would otherwise inherit
  // the descriptor and keep the lock alive.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock)
    return err(fmt::format("Couldn't open {}: {}.", lock_path.string(), errno_text(errno)));

  const auto deadline = std::chrono::steady_clock::now() + kStartupWait;
  for (;;) {
    // Tried anew each round, so a start that waits on an ending copy takes its place.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;  // the first copy
    if (errno != EWOULDBLOCK && errno != EINTR)
      return err(fmt::format("Couldn't lock {}: {}.", lock_path.string(), errno_text(errno)));
    auto handed = hand_over(*addr, mine);
    if (!handed) return err(std::move(handed).error());
    if (*handed == Handed::Done) return Claim{};
    // The running copy holds the lock but isn't listening yet, or it is just ending.
    if (std::chrono::steady_clock::now() > deadline)
      return err("The running copy of Vesko doesn't answer.");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  ::unlink(socket_path.c_str());  // left by a copy that crashed
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return err(fmt::format("Couldn't make a socket: {}.", errno_text(errno)));
  // bind() fails when the file already exists, hence the unlink before it.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return err(fmt::format("Couldn't listen on {}: {}.", socket_path.string(), errno_text(errno)));
  ::chmod(socket_path.c_str(), 0600);
  return Claim{std::unique_ptr<SingleInstance>(
      new SingleInstance(std::move(lock), std::move(listener), socket_path, answer))};
}

void SingleInstance::listen() {
  if (watch_) return;
  watch_ = g_unix_fd_add(
      listener_.get(), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleInstance*>(self)->accept_all();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleInstance::accept_all() {
  for (;;) {
    // The listener is non-blocking, so the loop ends once the queue is empty instead of stalling
    // the main loop.
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nothing more waiting
    }
    if (!peer_has_uid(fd.get(), getuid())) {
      log::warn(kLog, "second start: refused a connection from another user");
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->owner = this;
    c->fd = std::move(fd);
    Connection* raw = c.get();
    c->watch = g_unix_fd_add(
        raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* conn = static_cast<Connection*>(data);
          return conn->owner->receive(conn) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        raw);
    // A peer that connects and then says nothing would otherwise keep its socket forever.
    c->timeout = g_timeout_add_seconds(
        kConnectionTimeoutSeconds,
        [](gpointer data) -> gboolean {
          auto* conn = static_cast<Connection*>(data);
          // Cleared first, so drop() leaves alone the source that is ending with this return.
          conn->timeout = 0;
          conn->owner->drop(conn);
          return G_SOURCE_REMOVE;
        },
        raw);
    connections_.push_back(std::move(c));
  }
}

// Frees the connection; the pointer is dead afterwards.
void SingleInstance::drop(Connection* connection) {
  if (connection->watch) g_source_remove(connection->watch);
  if (connection->timeout) g_source_remove(connection->timeout);
  connections_.remove_if([&](const auto& c) { return c.get() == connection; });
}

bool SingleInstance::receive(Connection* c) {
  char chunk[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::recv(c->fd.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      c->buffer.append(chunk, static_cast<std::size_t>(n));
      // Past this size decoding can only fail, either on the length or on the extra bytes, so a
      // peer can't make the buffer grow further.
      if (c->buffer.size() > 4 + std::size_t{kMaxBody}) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) closed = true;
    break;  // EAGAIN, an error or the end
  }
  auto decoded = decode_handover(c->buffer);
  if (!decoded && !closed) return true;  // more to come
  c->watch = 0;                          // the watch ends with this call
  if (!decoded) {
    drop(c);
    return false;
  }
  // The outer optional says whether the message is complete, the inner result whether it is valid.
  // No answer is sent here, so the later start reports an error.
  if (!*decoded) {
    log::warn(kLog, "second start: unreadable message ({})", decoded->error());
    drop(c);
    return false;
  }
  Handover handover = std::move(*decoded).value();
  // Answered before the target runs, so the other process needn't wait for what the target does.
  // Nothing touches the connection or this object after that call.
  write_all(c->fd.get(), std::string_view(&kAck, 1));
  drop(c);
  answer_.on_second_instance(std::move(handover));
  return false;
}

}  // namespace vesko::platform
