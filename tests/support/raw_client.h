// A TCP client on 127.0.0.1 driven byte by byte, for tests and benchmarks that send
// what a browser would not: trickled heads, broken framing, streams left unread. And
// the memory figures of a process, to see what such clients cost a server.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace brishka::testing {

class RawClient {
 public:
  // Connects from `source`, any address in 127.0.0.0/8 (servers that count by client
  // address see each as a client of its own).
  explicit RawClient(int port, const std::string& source = "127.0.0.1");
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view data);
  // Reads until `until` has arrived, the peer closed, or `timeout` passed; all received so far.
  const std::string& Read(std::string_view until, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the peer ended the connection within `timeout`.
  bool ClosedWithin(std::chrono::milliseconds timeout);
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

// A "Vm..." figure of /proc/<pid>/status in KiB ("VmRSS", or the peak "VmHWM"); pid 0
// is this process. -1 when it cannot be read.
long MemoryKb(const char* field, int pid = 0);
// Starts a new VmHWM peak at the present resident size.
void ResetPeakMemory(int pid = 0);

}  // namespace brishka::testing
