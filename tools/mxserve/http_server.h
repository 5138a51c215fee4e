// The HTTP side of the server, over libmicrohttpd: a pool of threads each polling its share
// of the connections through epoll, a limit on connections (those beyond it are refused), on
// the memory of one connection (request line and headers) and on the size of a request body,
// and a time-out after which an idle connection is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace mxserve {

struct THttpSettings {
  std::string Address = "127.0.0.1";  // IPv4, or IPv6 without brackets
  uint16_t Port = 8080;               // 0: a free port
  unsigned Threads = 4;
  unsigned MaxConnections = 128;
  unsigned TimeoutSeconds = 60;
  size_t ConnectionMemory = 256 * 1024;
  size_t MaxBody = 16 * 1024 * 1024;
};

struct THttpRequest {
  std::string Method;
  std::string Path;   // as sent, without the query
  std::string Query;  // as sent, after "?"
  std::string Body;
  bool BodyTooLarge = false;  // the body was larger than MaxBody and was dropped
  std::string Peer;           // the client's address
};

struct THttpReply {
  unsigned Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

// Called on a server thread for every complete request, from several threads at once.
using THttpHandler = std::function<THttpReply(const THttpRequest&)>;

class THttpServer {
 public:
  THttpServer(THttpSettings settings, THttpHandler handler);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Binds and starts the threads; fails (std::runtime_error) when the address cannot be used.
  void Start();
  // The port listened on (the one chosen for port 0).
  uint16_t Port() const;
  // Stops accepting, ends the connections and joins the threads; also done by the destructor.
  void Stop();

 private:
  THttpSettings FSettings;
  THttpHandler FHandler;
  MHD_Daemon* FDaemon = nullptr;
};

// For a program that serves until SIGINT or SIGTERM: blocks both in the calling thread, before
// a server starts, so that its threads inherit the mask and the signals come to
// WaitForStopSignal; and ignores SIGPIPE, so that a client gone mid-answer ends only its
// connection.
void BlockStopSignals();
// Waits for SIGINT or SIGTERM, blocked by BlockStopSignals.
void WaitForStopSignal();

}  // namespace mxserve
