// The HTTP side of the server, over libmicrohttpd: a pool of threads each polling its share
// of the connections through epoll, which only move bytes, and worker threads that answer the
// requests, so that requests waiting on the database never keep a connection from being read
// (a lane of its own, for a path such as a health check, answers apart from them); and the
// bounds that keep clients from holding the server:
// connections at once (those beyond are refused) and from one address, the memory of one
// connection (request line and headers), the size of a request body and the memory the bodies
// being received hold together, a deadline for a request's line and headers to come whole, and
// a time-out after which an idle connection is closed. A request whose length is ambiguous (two
// different Content-Length headers, or Content-Length beside Transfer-Encoding) is refused, so
// that no request can hide in another's body.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "work_queue.h"

struct MHD_Daemon;

namespace mxserve {

struct THttpSettings {
  std::string Address = "127.0.0.1";  // IPv4, or IPv6 without brackets
  uint16_t Port = 8080;               // 0: a free port
  unsigned Threads = 4;               // polling threads
  unsigned Workers = 4;               // threads that run the handler
  unsigned MaxConnections = 128;
  unsigned MaxConnectionsPerAddress = 32;  // 0: no limit of its own
  unsigned TimeoutSeconds = 60;
  // From the connection's start, or from the first byte after the previous answer, to the end
  // of the request's headers; a connection that takes longer is closed. 0: no deadline.
  unsigned HeadTimeoutSeconds = 10;
  size_t ConnectionMemory = 256 * 1024;
  size_t MaxBody = 16 * 1024 * 1024;
  // What the bodies of the requests being received may hold together; a body beyond it is
  // refused with 503.
  size_t MaxBodyMemory = 256 * 1024 * 1024;
};

struct THttpRequest {
  std::string Method;
  std::string Version;  // "HTTP/1.1", "HTTP/1.0"
  std::string Path;     // as sent, without the query
  std::string Query;    // as sent, after "?"
  std::string Body;
  bool BodyTooLarge = false;  // the body was larger than MaxBody and was dropped
  std::string Peer;           // the client's address
  // The header lines, names as sent, in the order received.
  std::vector<std::pair<std::string, std::string>> Headers;
  // Whether the client has closed or reset its connection since; callable from any thread
  // while the handler runs (not after it returned).
  std::function<bool()> ClientGone;

  // The value of the first header `name` (ASCII letter case ignored); none without one.
  std::optional<std::string_view> Header(std::string_view name) const;
};

struct THttpReply {
  unsigned Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Of an answer whose body was streamed (THttpBodyWriter): empty when it ended well, else
  // the body of the failure answer it would have been, for the trailer.
  std::string StreamFailure;
};

// The client went away (or stopped taking the answer) while a body was streamed to it.
class EClientGone : public std::runtime_error {
 public:
  EClientGone() : std::runtime_error("the client went away while its answer was sent") {}
};

// A body written as it is made. It is held until it passes kStreamFrom bytes; then, for an
// HTTP/1.1 request other than HEAD, status 200 and the head of Begin go out and the body
// follows in chunks (Transfer-Encoding: chunked, "Trailer: X-Status"), the connection closed
// after it. The last chunk carries the trailer "X-Status: +OK" when the handler ends well. When
// it fails after the head went out, a client that sent "TE: trailers" gets "X-Status: -ERR"
// and "X-Error" (the Base64 of the failure answer's body) in the trailer; any other client
// sees the connection closed before the last chunk, as a cut answer. A body that never
// passed the bound is the reply's: the handler takes it (TakeHeld).
class THttpBodyWriter {
 public:
  static constexpr size_t kStreamFrom = 256 * 1024;

  // `fd` the connection's socket; `can_stream` false holds every body whole; `trailers`: the
  // client takes a trailer that reports a failure; a piece of the body (kStreamFrom bytes) that
  // the client does not take within `timeout_seconds` ends the answer (EClientGone).
  THttpBodyWriter(int fd, bool can_stream, bool trailers, unsigned timeout_seconds)
      : FFd(fd), FCanStream(can_stream), FTrailers(trailers), FTimeoutSeconds(timeout_seconds) {}

  // The header lines of a status-200 answer whose body follows; again, before the head went
  // out, it replaces them and what the body held.
  void Begin(std::vector<std::pair<std::string, std::string>> headers);
  // Throws EClientGone once the client went away.
  void Write(std::string_view bytes);
  // Whether the head went out: the answer can no longer change its status.
  bool Streaming() const { return FStreaming; }
  // The bytes of the body written so far.
  size_t Written() const { return FWritten; }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return FHeaders; }
  // The body held, not streamed.
  std::string TakeHeld() { return std::move(FHeld); }
  // Ends a streamed body: the last chunk and the trailer, or (failure, no trailers) nothing,
  // the connection closed by the caller. False when the client is gone.
  bool End(std::string_view failure);

 private:
  void Send(std::string_view head, std::string_view body, std::string_view tail);
  void Flush();

  int FFd;
  bool FCanStream, FTrailers;
  unsigned FTimeoutSeconds;
  bool FStreaming = false;
  bool FGone = false;
  size_t FWritten = 0;
  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::string FHeld;
};

// Called on a worker thread for every complete request, from several threads at once; it
// answers with the reply, or streams its body through the writer. What it throws is answered
// 500 (or ends a streamed answer as failed).
using THttpHandler = std::function<THttpReply(const THttpRequest&, THttpBodyWriter&)>;

class THttpServer {
 public:
  THttpServer(THttpSettings settings, THttpHandler handler);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Before Start: requests for exactly `path` are answered by `handler` on a thread of their
  // own, never queued behind the others.
  void AddLane(std::string path, THttpHandler handler);
  // Binds and starts the threads; fails (std::runtime_error) when the address cannot be used.
  void Start();
  // The port listened on (the one chosen for port 0).
  uint16_t Port() const;
  // Stops accepting, ends the connections and joins the threads; also done by the destructor.
  void Stop();

  // What the server keeps of one connection and of one request (http_server.cpp).
  struct TConnection;
  struct TRequestState;

 private:
  // libmicrohttpd's callbacks, which reach the members through this class.
  friend class THttpCallbacks;

  // Closes the connections whose request head is late; runs on a thread of its own.
  void WatchHeads();
  // Takes `bytes` of the bodies' memory; false when that would pass MaxBodyMemory.
  bool TakeBodyMemory(size_t bytes);

  struct TLane {
    std::string Path;
    THttpHandler Handler;
    std::unique_ptr<TWorkQueue> Queue;
  };

  THttpSettings FSettings;
  THttpHandler FHandler;
  std::unique_ptr<TWorkQueue> FWorkers;
  std::vector<TLane> FLanes;
  MHD_Daemon* FDaemon = nullptr;
  std::atomic<size_t> FBodyMemory{0};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::unordered_set<TConnection*> FConnections;
  std::thread FWatcher;
};

// For a program that serves until SIGINT or SIGTERM: blocks both in the calling thread, before
// a server starts, so that its threads inherit the mask and the signals come to
// WaitForStopSignal; and ignores SIGPIPE, so that a client gone mid-answer ends only its
// connection.
void BlockStopSignals();
// Waits for SIGINT or SIGTERM, blocked by BlockStopSignals.
void WaitForStopSignal();

}  // namespace mxserve
