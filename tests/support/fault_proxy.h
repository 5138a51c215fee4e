// A TCP proxy for tests, on a free port of 127.0.0.1 in front of a server on 127.0.0.1: it
// passes the bytes of every connection on, both ways, or spoils the server's HTTP answers as
// it is told: refuses connections, resets or closes them at a byte of an answer, flips a byte,
// holds an answer back, trickles it or delays it. Requests always pass unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvex::testing {

class TFaultProxy {
 public:
  enum class TFault {
    // Every byte as it comes.
    None,
    // The port is closed: connecting is refused.
    Refuse,
    // The connection is reset (RST) when the answer's first byte comes, before anything of it
    // is passed on.
    ResetAtOnce,
    // The answer up to body byte `At` (its headers and `At` bytes of its body), then a reset.
    Reset,
    // The same, then the connection is closed in order (FIN): an answer cut short.
    Cut,
    // Body byte `At` is XORed with `Mask`; the rest passes.
    Flip,
    // Nothing of the answer is passed on; the connection stays open.
    Stall,
    // The headers and `At` body bytes at once, then the body a byte every `Pause`.
    Trickle,
    // The answer passes after `Pause`.
    Delay,
  };
  struct TPlan {
    TFault Fault = TFault::None;
    size_t At = 0;
    uint8_t Mask = 0x01;
    std::chrono::milliseconds Pause{0};
  };

  explicit TFaultProxy(int upstream_port);
  // Ends every connection and waits for the proxy's threads.
  ~TFaultProxy();
  TFaultProxy(const TFaultProxy&) = delete;
  TFaultProxy& operator=(const TFaultProxy&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>", as a remote table's "host".
  std::string Host() const;
  // Where connections made from now on go (a server started again elsewhere).
  void SetUpstream(int port) { FUpstream = port; }
  // What happens to the answers from now on, on connections old and new.
  void Set(const TPlan& plan);
  // Connections accepted so far.
  int Connections() const { return FConnections; }

 private:
  void Listen();
  void AcceptLoop();
  void Serve(int client);
  TPlan Plan() const;
  // Waits up to `pause` unless the proxy stops meanwhile; false when it does.
  bool Sleep(std::chrono::milliseconds pause) const;

  int FPort = 0;
  std::atomic<int> FUpstream;
  std::atomic<int> FConnections{0};
  std::atomic<bool> FStopping{false};
  // Written to when the proxy stops, so that every thread waiting in poll wakes up.
  int FStop[2] = {-1, -1};
  mutable std::mutex FLock;
  TPlan FPlan;
  int FListen = -1;
  // The clients' sockets of the connections being served.
  std::vector<int> FClients;
  std::vector<std::thread> FThreads;
  std::thread FAcceptor;
};

}  // namespace morvex::testing
