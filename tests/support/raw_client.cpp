/*
 * Talks plain TCP over a blocking IPv4 socket and reads process figures from /proc. A failed
 * constructor leaves the descriptor at -1, and Read then returns at once. Received bytes pile up
 * in one buffer that is not consumed, so a later Read also matches text that came earlier.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace brishka::testing {

RawClient::RawClient(int port, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  // The port in `from` stays zero, so the kernel picks one; bind has to come before connect to fix
  // the source address.
  if (fd_ < 0 || inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Send(std::string_view data) {
  while (!data.empty()) {
    // One send may take only part of the data. MSG_NOSIGNAL makes a closed peer an error return
    // instead of a SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const std::string& RawClient::Read(std::string_view until, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto end = Clock::now() + timeout;
  while (received_.find(until) == std::string::npos && !closed_ && fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) closed_ = true;
    else received_.append(buf, static_cast<std::size_t>(n));
  }
  return received_;
}

bool RawClient::ClosedWithin(std::chrono::milliseconds timeout) {
  // The explicit length keeps the zero bytes; as a C string the marker would be empty and match
  // immediately.
  Read(std::string_view("\0\0never\0\0", 9), timeout);
  return closed_;
}

namespace {
std::string ProcFile(int pid, const char* name) {
  return (pid ? "/proc/" + std::to_string(pid) : std::string("/proc/self")) + "/" + name;
}
}  // namespace

long MemoryKb(const char* field, int pid) {
  std::ifstream status(ProcFile(pid, "status"));
  // The colon stops a field from matching a longer name. stol skips the padding and stops at the
  // unit: "VmRSS:  1234 kB" gives 1234.
  std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  return -1;
}

void ResetPeakMemory(int pid) { std::ofstream(ProcFile(pid, "clear_refs")) << "5"; }

}  // namespace brishka::testing
