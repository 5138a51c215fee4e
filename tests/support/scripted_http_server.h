// A scripted HTTP server for tests: it listens on a free port of 127.0.0.1, records every
// request (method, path, query, body, headers) and answers each with the bytes its handler
// gives, well-formed or broken on purpose: no status line, a connection reset in the middle of
// the body, no answer at all.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace morvex::testing {

struct THttpRequest {
  std::string Method;
  // The request target before "?", and the text after it (empty without one).
  std::string Path;
  std::string Query;
  std::string Body;
  // In the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> Headers;

  // The value of the first header named `name` (ASCII letter case ignored), empty for none.
  std::string Header(std::string_view name) const;
  // The form parameters: those of the query, then those of a POST body, decoded.
  std::vector<std::pair<std::string, std::string>> Params() const;
  // The first parameter `name`, empty for none.
  std::string Param(std::string_view name) const;
};

// What the server does with one request.
struct TScriptedAnswer {
  enum class TEnd {
    // The bytes are written and the connection waits for the next request.
    KeepOpen,
    // The bytes are written, then the connection is closed.
    Close,
    // The bytes are written, then the connection is reset (RST).
    Reset,
    // Nothing is written; the connection is held open until the client gives up.
    Hang,
    // The bytes of the head (to its empty line) are written, the rest one at a time, Pause
    // apart; then the connection is closed.
    Trickle,
    // The bytes (the head of a chunked answer) are written, then chunks of 64 KiB for as long
    // as the client takes them.
    EndlessChunks,
  };
  std::string Bytes;
  TEnd End = TEnd::KeepOpen;
  std::chrono::milliseconds Pause{0};
};

// An answer with a status line, "Content-Length", the given header lines (each without its
// line end) and the body.
TScriptedAnswer HttpAnswer(std::string_view body, const std::vector<std::string>& headers = {},
                           int status = 200, std::string_view reason = "OK");
// A script's answer: status 200 with "X-Status: <status>".
TScriptedAnswer ScriptAnswer(std::string_view body, std::string_view status = "+OK");
// A script's "+OK" answer without "Content-Length", the body ended by the close of the
// connection, or, `chunked`, sent in chunks of one byte each and the last chunk; the body
// trickled a byte every `pause`.
TScriptedAnswer TrickledAnswer(std::string_view body, bool chunked,
                               std::chrono::milliseconds pause);
// A script's "+OK" answer in chunks that never end.
TScriptedAnswer EndlessAnswer();

class TScriptedHttpServer {
 public:
  // Handlers run one at a time, on the server's threads.
  using THandler = std::function<TScriptedAnswer(const THttpRequest&)>;

  explicit TScriptedHttpServer(THandler handler);
  // Stops listening, ends every connection and waits for the server's threads.
  ~TScriptedHttpServer();
  TScriptedHttpServer(const TScriptedHttpServer&) = delete;
  TScriptedHttpServer& operator=(const TScriptedHttpServer&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>", as a remote table's "host".
  std::string Host() const;
  // The requests received so far, in order.
  std::vector<THttpRequest> Requests() const;
  void ClearRequests();
  // The connections accepted so far.
  int Connections() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  THandler FHandler;
  int FListen = -1;
  int FPort = 0;
  // Written to when the server stops, so that every blocked thread wakes up.
  int FStop[2] = {-1, -1};
  mutable std::mutex FLock;
  std::mutex FHandlerLock;
  std::vector<THttpRequest> FRequests;
  int FConnections = 0;
  std::vector<std::thread> FThreads;
  std::thread FAcceptor;
};

}  // namespace morvex::testing
