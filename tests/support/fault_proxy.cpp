#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace morvex::testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Closes with a reset (RST) rather than in order.
void Reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

// The length of an answer's body by its header lines: its Content-Length; without one (a
// chunked answer, which mxserve ends by closing the connection) the rest of the connection.
size_t BodyLength(std::string_view head) {
  std::string lower(head);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const size_t at = lower.find("\ncontent-length:");
  return at == std::string::npos ? SIZE_MAX : std::strtoull(lower.c_str() + at + 16, nullptr, 10);
}

}  // namespace

TFaultProxy::TFaultProxy(int upstream_port) : FUpstream(upstream_port) {
  if (::pipe2(FStop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Listen();
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TFaultProxy::~TFaultProxy() {
  FStopping = true;
  (void)!::write(FStop[1], "x", 1);
  if (FAcceptor.joinable()) FAcceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(FLock);
    threads = std::move(FThreads);
    if (FListen >= 0) ::close(FListen);
  }
  for (std::thread& t : threads) t.join();
  ::close(FStop[0]);
  ::close(FStop[1]);
}

std::string TFaultProxy::Host() const { return "http://127.0.0.1:" + std::to_string(FPort); }

void TFaultProxy::Listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = Loopback(FPort);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("the fault proxy cannot listen: " + std::string(std::strerror(errno)));
  }
  FPort = ntohs(a.sin_port);
  FListen = fd;
}

void TFaultProxy::Set(const TPlan& plan) {
  std::lock_guard lock(FLock);
  FPlan = plan;
  if (plan.Fault == TFault::Refuse && FListen >= 0) {
    // The acceptor never holds the socket across the lock, so it can go here; connections
    // kept open end too, so that a client must connect anew.
    ::close(FListen);
    FListen = -1;
    for (int fd : FClients) ::shutdown(fd, SHUT_RDWR);
  } else if (plan.Fault != TFault::Refuse && FListen < 0) {
    Listen();
  }
}

TFaultProxy::TPlan TFaultProxy::Plan() const {
  std::lock_guard lock(FLock);
  return FPlan;
}

bool TFaultProxy::Sleep(std::chrono::milliseconds pause) const {
  pollfd p{FStop[0], POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(pause.count())) == 0;
}

void TFaultProxy::AcceptLoop() {
  while (!FStopping) {
    int client = -1;
    {
      // Polled and accepted under the lock, briefly, so that Set can close the socket.
      std::lock_guard lock(FLock);
      if (FListen >= 0) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      }
      if (client >= 0) {
        ++FConnections;
        FClients.push_back(client);
        FThreads.emplace_back([this, client] { Serve(client); });
      }
    }
    if (client < 0) Sleep(std::chrono::milliseconds(2));
  }
}

void TFaultProxy::Serve(int client) {
  const int original = client;
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // An answer goes on in pieces: without this each piece after the first would wait for the
  // client's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const sockaddr_in a = Loopback(FUpstream);
  if (::connect(upstream, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(upstream);
    ::close(client);
    return;
  }
  // The answer being passed on: begun or not, its header lines until they are whole, then
  // where its body stands.
  bool started = false, in_body = false;
  std::string head;
  size_t body_left = 0, body_pos = 0;
  TPlan plan;
  bool open = true;
  // Out of the list before it is closed, so that Set never touches a number used again.
  auto forget = [&] {
    std::lock_guard lock(FLock);
    std::erase(FClients, original);
  };
  auto end = [&](bool reset) {
    forget();
    if (reset)
      Reset(client);
    else
      ::close(client);
    client = -1;
    open = false;
  };
  auto pass = [&](std::string_view bytes) {
    if (open && plan.Fault != TFault::Stall) open = SendAll(client, bytes);
  };
  // Passes on body bytes from body_pos on, as the plan says.
  auto body = [&](std::string_view bytes) {
    while (open && !bytes.empty()) {
      const bool at = body_pos >= plan.At;
      size_t n = bytes.size();
      switch (plan.Fault) {
        case TFault::Reset:
        case TFault::Cut:
          if (at) return end(plan.Fault == TFault::Reset);
          n = std::min(n, plan.At - body_pos);
          break;
        case TFault::Flip:
          if (body_pos == plan.At) {
            const char flipped = static_cast<char>(bytes[0] ^ plan.Mask);
            pass(std::string_view(&flipped, 1));
            n = 1;
            bytes.remove_prefix(n);
            body_pos += n;
            continue;
          }
          if (!at) n = std::min(n, plan.At - body_pos);
          break;
        case TFault::Trickle:
          if (at) {
            n = 1;
            if (!Sleep(plan.Pause)) return end(false);
          } else {
            n = std::min(n, plan.At - body_pos);
          }
          break;
        default:
          break;
      }
      pass(bytes.substr(0, n));
      bytes.remove_prefix(n);
      body_pos += n;
    }
  };
  // Takes the server's bytes through the answers they make.
  auto answer = [&](std::string_view bytes) {
    while (open && !bytes.empty()) {
      if (!started) {
        // An answer begins: the plan at this moment is its plan.
        started = true;
        plan = Plan();
        body_pos = 0;
        head.clear();
        if (plan.Fault == TFault::ResetAtOnce) return end(true);
        if (plan.Fault == TFault::Delay && !Sleep(plan.Pause)) return end(false);
      }
      if (!in_body) {
        const size_t before = head.size();
        head.append(bytes);
        const size_t stop = head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (stop == std::string::npos) return pass(bytes);
        const size_t used = stop + 4 - before;
        pass(bytes.substr(0, used));
        bytes.remove_prefix(used);
        body_left = BodyLength(std::string_view(head).substr(0, stop + 4));
        in_body = true;
      }
      const size_t n = std::min(bytes.size(), body_left);
      body(bytes.substr(0, n));
      body_left -= n;
      bytes.remove_prefix(n);
      if (body_left == 0) started = in_body = false;
    }
  };
  char buffer[65536];
  while (open && !FStopping) {
    pollfd p[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {FStop[0], POLLIN, 0}};
    if (::poll(p, 3, -1) <= 0 || p[2].revents) break;
    if (p[0].revents) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(upstream, std::string_view(buffer, static_cast<size_t>(n)))) break;
    }
    if (p[1].revents) {
      const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }
  forget();
  if (client >= 0) ::close(client);
  ::close(upstream);
}

}  // namespace morvex::testing
