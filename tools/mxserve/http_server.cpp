#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "morvex/base64.h"
#include "morvex/text.h"

namespace mxserve {

using TClock = std::chrono::steady_clock;

// One connection as the watch of request heads sees it.
struct THttpServer::TConnection {
  int Fd = -1;
  // Since when a request is awaited: the connection's start, or the end of the last answer.
  TClock::time_point Waiting = TClock::now();
  // When the awaited request's first bytes were seen; the connection's start for its first.
  std::optional<TClock::time_point> HeadStart = TClock::now();
  // A request's head has come and the request is being handled or answered.
  bool InRequest = false;
  bool Closing = false;
};

// What one request gathers between the calls libmicrohttpd makes for it.
struct THttpServer::TRequestState {
  THttpRequest Request;
  bool Seen = false;
  // The bodies' memory this request holds.
  size_t BodyMemory = 0;
  // The body passed the bodies' memory as it came; it is dropped and refused.
  bool Busy = false;
  // The answer a worker made, while the connection waits suspended for it; or, Streamed, the
  // answer the worker sent itself, after which the connection is closed.
  std::optional<THttpReply> Ready;
  bool Streamed = false;
};

namespace {

sigset_t StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

std::string PeerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  return text;
}

int ConnectionFd(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? info->connect_fd : -1;
}

THttpServer::TConnection* ConnectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<THttpServer::TConnection*>(info->socket_context) : nullptr;
}

MHD_Result AddHeader(void* cls, MHD_ValueKind, const char* name, const char* value) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
      name ? name : "", value ? value : "");
  return MHD_YES;
}

// Whether the peer of `fd` has closed its side or reset the connection: a read that would
// take nothing finds the end of the stream or an error.
bool PeerGone(int fd) {
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void FreeBody(void* body) { delete static_cast<std::string*>(body); }

// The body moves to the heap because libmicrohttpd still sends from it after this function has
// returned. Once the response exists it owns the string and releases it through FreeBody.
MHD_Result Reply(MHD_Connection* connection, THttpReply reply) {
  auto* body = new std::string(std::move(reply.Body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), FreeBody, body);
  // No response took the string over, so it is freed here; MHD_NO makes libmicrohttpd close the
  // connection.
  if (!response) {
    delete body;
    return MHD_NO;
  }
  for (const auto& [name, value] : reply.Headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result rc = MHD_queue_response(connection, reply.Status, response);
  // Gives up only this function's reference: a queued response lives on until it is sent, and one
  // that could not be queued is freed here together with its body.
  MHD_destroy_response(response);
  return rc;
}

// A refusal of the HTTP layer itself; the connection ends after it, as what the client sends
// after such a request cannot be told apart from its body.
THttpReply Refusal(unsigned status, std::string text) {
  THttpReply reply;
  reply.Status = status;
  reply.Body = std::move(text) + "\n";
  reply.Headers.emplace_back("Content-Type", "text/plain");
  reply.Headers.emplace_back("Connection", "close");
  return reply;
}

MHD_Result Refuse(MHD_Connection* connection, unsigned status, std::string text) {
  return Reply(connection, Refusal(status, std::move(text)));
}

// The reason the request's framing is refused, or none: two Content-Length headers that
// differ, or one beside Transfer-Encoding. A front end that reads the other length would
// otherwise take a request hidden in the body for one of its own.
const char* AmbiguousLength(const THttpRequest& request) {
  std::optional<std::string_view> length;
  bool chunked = false;
  for (const auto& [name, value] : request.Headers) {
    if (morvex::SameAsciiText(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) chunked = true;
    if (!morvex::SameAsciiText(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) continue;
    if (length && morvex::TrimView(*length) != morvex::TrimView(value))
      return "Conflicting Content-Length headers";
    length = value;
  }
  if (length && chunked) return "Content-Length with Transfer-Encoding";
  return nullptr;
}

// Whether the request's "TE" names "trailers".
bool TakesTrailers(const THttpRequest& request) {
  const std::optional<std::string_view> te = request.Header("TE");
  if (!te) return false;
  for (std::string_view rest = *te; !rest.empty();) {
    const size_t comma = rest.find(',');
    std::string_view item = morvex::TrimView(rest.substr(0, comma));
    item = morvex::TrimView(item.substr(0, item.find(';')));
    if (morvex::SameAsciiText(item, "trailers")) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

// The answer of the request by its handler: the reply to queue, or none when the body went out
// streamed on the socket `fd` (or the client went away meanwhile), after which the connection
// is closed.
std::optional<THttpReply> Respond(int fd, const THttpHandler& handler, const THttpRequest& request,
                                  unsigned timeout_seconds) {
  THttpBodyWriter writer(fd, request.Version == MHD_HTTP_VERSION_1_1 && request.Method != "HEAD",
                         TakesTrailers(request), timeout_seconds);
  THttpReply reply;
  try {
    reply = handler(request, writer);
  } catch (const EClientGone&) {
    return std::nullopt;
  } catch (const std::exception&) {
    if (!writer.Streaming()) throw;
    reply.StreamFailure = "Internal Server Error";
  }
  if (!writer.Streaming()) return reply;
  writer.End(reply.StreamFailure);
  return std::nullopt;
}

// The answer of a request on the polling thread itself (one refused before its body came).
MHD_Result Answer(MHD_Connection* connection, const THttpHandler& handler,
                  const THttpRequest& request, unsigned timeout_seconds) {
  std::optional<THttpReply> reply =
      Respond(ConnectionFd(connection), handler, request, timeout_seconds);
  return reply ? Reply(connection, std::move(*reply)) : MHD_NO;
}

}  // namespace

void THttpBodyWriter::Begin(std::vector<std::pair<std::string, std::string>> headers) {
  if (FStreaming) return;
  FHeaders = std::move(headers);
  FHeld.clear();
  FWritten = 0;
}

void THttpBodyWriter::Write(std::string_view bytes) {
  if (FGone) throw EClientGone();
  FHeld.append(bytes);
  FWritten += bytes.size();
  if (FHeld.size() < kStreamFrom || !FCanStream) return;
  if (!FStreaming) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : FHeaders)
      head.append(name).append(": ").append(value) += "\r\n";
    head += "Transfer-Encoding: chunked\r\nTrailer: X-Status\r\nConnection: close\r\n\r\n";
    FStreaming = true;
    Send(head, {}, {});
  }
  Flush();
}

void THttpBodyWriter::Flush() {
  if (FHeld.empty()) return;
  char size[24];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", FHeld.size());
  Send(std::string_view(size, static_cast<size_t>(n)), FHeld, "\r\n");
  FHeld.clear();
}

bool THttpBodyWriter::End(std::string_view failure) {
  if (FGone) return false;
  try {
    Flush();
    if (failure.empty()) {
      Send("0\r\nX-Status: +OK\r\n\r\n", {}, {});
    } else if (FTrailers) {
      std::string trailer = "0\r\nX-Status: -ERR\r\nX-Error: ";
      morvex::AppendBase64(failure, trailer);
      trailer += "\r\n\r\n";
      Send(trailer, {}, {});
    }
    // Otherwise the connection closes before the last chunk: the client sees a cut answer.
  } catch (const EClientGone&) {
    return false;
  }
  return true;
}

void THttpBodyWriter::Send(std::string_view head, std::string_view body, std::string_view tail) {
  iovec parts[3] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()},
                    {const_cast<char*>(tail.data()), tail.size()}};
  iovec* part = parts;
  size_t left = 3;
  const auto deadline = TClock::now() + std::chrono::seconds(FTimeoutSeconds);
  while (left > 0) {
    if (part->iov_len == 0) {
      ++part;
      --left;
      continue;
    }
    msghdr message{};
    message.msg_iov = part;
    message.msg_iovlen = left;
    const ssize_t sent = ::sendmsg(FFd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is libmicrohttpd's, non-blocking: wait until the client takes more, no
      // longer than the piece's time.
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
      pollfd p{FFd, POLLOUT, 0};
      if (wait.count() > 0 && ::poll(&p, 1, static_cast<int>(wait.count())) > 0 &&
          !(p.revents & (POLLERR | POLLHUP)))
        continue;
      FGone = true;
      throw EClientGone();
    }
    if (sent <= 0) {
      FGone = true;
      throw EClientGone();
    }
    size_t done = static_cast<size_t>(sent);
    while (done > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --left;
    }
    if (done > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
}

std::optional<std::string_view> THttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (morvex::SameAsciiText(n, name)) return std::string_view(v);
  return std::nullopt;
}

// libmicrohttpd's callbacks.
class THttpCallbacks {
 public:
  static void* OnUri(void*, const char* uri, MHD_Connection*) {
    // The raw URI, before libmicrohttpd decodes the query: parameters are Windows-1251 bytes
    // and are decoded by the protocol's own rules.
    auto* state = new (std::nothrow) THttpServer::TRequestState;
    if (!state) return nullptr;
    try {
      std::string_view raw(uri ? uri : "");
      size_t q = raw.find('?');
      state->Request.Path = raw.substr(0, q);
      if (q != std::string_view::npos) state->Request.Query = raw.substr(q + 1);
    } catch (const std::exception&) {
      // Out of memory: the request is refused when it comes whole.
    }
    return state;
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** con_cls,
                          MHD_RequestTerminationCode) {
    auto* self = static_cast<THttpServer*>(cls);
    auto* state = static_cast<THttpServer::TRequestState*>(*con_cls);
    if (state) self->FBodyMemory -= state->BodyMemory;
    delete state;
    *con_cls = nullptr;
    if (THttpServer::TConnection* c = ConnectionOf(connection)) {
      std::lock_guard lock(self->FLock);
      c->InRequest = false;
      c->Waiting = TClock::now();
      c->HeadStart.reset();
    }
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<THttpServer*>(cls);
    std::lock_guard lock(self->FLock);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new (std::nothrow) THttpServer::TConnection;
      if (!c) return;
      c->Fd = ConnectionFd(connection);
      try {
        self->FConnections.insert(c);
      } catch (const std::exception&) {
        delete c;
        return;
      }
      *socket_context = c;
    } else if (auto* c = static_cast<THttpServer::TConnection*>(*socket_context)) {
      // libmicrohttpd closes the socket after this: the watch never touches a closed one.
      self->FConnections.erase(c);
      delete c;
      *socket_context = nullptr;
    }
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method,
                           const char* version, const char* upload_data, size_t* upload_data_size,
                           void** con_cls) {
    auto* self = static_cast<THttpServer*>(cls);
    auto* state = static_cast<THttpServer::TRequestState*>(*con_cls);
    if (!state) return MHD_NO;
    // Nothing may be thrown through libmicrohttpd: what fails here is answered 500, or the
    // connection closed when even that fails.
    try {
      return Handle(*self, connection, method, version, upload_data, upload_data_size, *state);
    } catch (const std::exception&) {
      try {
        return Refuse(connection, 500, "Internal Server Error");
      } catch (const std::exception&) {
        return MHD_NO;
      }
    }
  }

  // One call for a request: its head (the first), a piece of its body, or its end.
  static MHD_Result Handle(THttpServer& self, MHD_Connection* connection, const char* method,
                           const char* version, const char* upload_data, size_t* upload_data_size,
                           THttpServer::TRequestState& state) {
    THttpRequest& request = state.Request;
    if (!state.Seen) {
      state.Seen = true;
      if (THttpServer::TConnection* c = ConnectionOf(connection)) {
        std::lock_guard lock(self.FLock);
        c->InRequest = true;
      }
      request.Method = method;
      request.Version = version ? version : "";
      request.Peer = PeerAddress(connection);
      MHD_get_connection_values(connection, MHD_HEADER_KIND, AddHeader, &request.Headers);
      if (const char* why = AmbiguousLength(request)) return Refuse(connection, 400, why);
      const int fd = ConnectionFd(connection);
      request.ClientGone = [fd] { return fd >= 0 && PeerGone(fd); };
      const std::optional<std::string_view> length = request.Header(MHD_HTTP_HEADER_CONTENT_LENGTH);
      const uint64_t announced =
          length ? std::strtoull(std::string(*length).c_str(), nullptr, 10) : 0;
      // A body announced too large is refused before it is read; one that would pass what the
      // bodies being received may hold together, too.
      if (announced > self.FSettings.MaxBody) {
        request.BodyTooLarge = true;
        return Answer(connection, self.FHandler, request, self.FSettings.TimeoutSeconds);
      }
      if (announced > 0) {
        if (!self.TakeBodyMemory(announced)) return Refuse(connection, 503, "Service Unavailable");
        state.BodyMemory = announced;
        request.Body.reserve(announced);
      }
      return MHD_YES;
    }
    if (*upload_data_size) {
      const size_t n = *upload_data_size;
      *upload_data_size = 0;
      if (request.BodyTooLarge || state.Busy) return MHD_YES;
      if (request.Body.size() + n > self.FSettings.MaxBody) {
        request.BodyTooLarge = true;
      } else if (request.Body.size() + n > state.BodyMemory) {
        // A body without a length, or longer than it said: its memory is taken as it comes.
        const size_t more = request.Body.size() + n - state.BodyMemory;
        if (self.TakeBodyMemory(more))
          state.BodyMemory += more;
        else
          state.Busy = true;
      }
      if (request.BodyTooLarge || state.Busy) {
        request.Body.clear();
        request.Body.shrink_to_fit();
        self.FBodyMemory -= state.BodyMemory;
        state.BodyMemory = 0;
        return MHD_YES;
      }
      request.Body.append(upload_data, n);
      return MHD_YES;
    }
    if (state.Busy) return Refuse(connection, 503, "Service Unavailable");
    if (state.Streamed) return MHD_NO;
    if (state.Ready) return Reply(connection, std::move(*state.Ready));
    return Dispatch(self, connection, state);
  }

  // Hands the complete request to its worker, the connection suspended until the answer is
  // made; the worker resumes it, and libmicrohttpd calls Handle again, which sends the answer.
  static MHD_Result Dispatch(THttpServer& self, MHD_Connection* connection,
                             THttpServer::TRequestState& state) {
    const THttpHandler* handler = &self.FHandler;
    TWorkQueue* queue = self.FWorkers.get();
    for (THttpServer::TLane& lane : self.FLanes)
      if (state.Request.Path == lane.Path) {
        handler = &lane.Handler;
        queue = lane.Queue.get();
      }
    MHD_suspend_connection(connection);
    const unsigned timeout = self.FSettings.TimeoutSeconds;
    auto job = [connection, handler, &state, timeout](bool run) {
      try {
        if (run) {
          state.Ready = Respond(ConnectionFd(connection), *handler, state.Request, timeout);
          state.Streamed = !state.Ready;
        } else {
          state.Ready = Refusal(503, "Service Unavailable");
        }
      } catch (const std::exception&) {
        try {
          state.Ready = Refusal(500, "Internal Server Error");
        } catch (const std::exception&) {
          state.Ready.emplace();
          state.Ready->Status = 500;
        }
      }
      MHD_resume_connection(connection);
    };
    if (!queue->Push(job)) job(false);
    return MHD_YES;
  }
};

THttpServer::THttpServer(THttpSettings settings, THttpHandler handler)
    : FSettings(std::move(settings)), FHandler(std::move(handler)) {}

THttpServer::~THttpServer() { Stop(); }

void THttpServer::AddLane(std::string path, THttpHandler handler) {
  FLanes.push_back({std::move(path), std::move(handler), nullptr});
}

bool THttpServer::TakeBodyMemory(size_t bytes) {
  size_t held = FBodyMemory.load();
  do {
    if (held + bytes > FSettings.MaxBodyMemory) return false;
  } while (!FBodyMemory.compare_exchange_weak(held, held + bytes));
  return true;
}

void THttpServer::WatchHeads() {
  const auto deadline = std::chrono::seconds(FSettings.HeadTimeoutSeconds);
  std::unique_lock lock(FLock);
  while (!FWake.wait_for(lock, std::chrono::milliseconds(200), [&] { return FStopping; })) {
    const auto now = TClock::now();
    for (TConnection* c : FConnections) {
      if (c->InRequest || c->Closing || c->Fd < 0) continue;
      if (!c->HeadStart) {
        // The next request has begun when bytes came after the last answer ended.
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(c->Fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) continue;
        const auto last_data = now - std::chrono::milliseconds(info.tcpi_last_data_recv);
        if (last_data > c->Waiting) c->HeadStart = last_data;
      }
      if (c->HeadStart && now - *c->HeadStart > deadline) {
        // libmicrohttpd finds the connection ended and closes it.
        ::shutdown(c->Fd, SHUT_RDWR);
        c->Closing = true;
      }
    }
  }
}

void THttpServer::Start() {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address;
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (inet_pton(AF_INET, FSettings.Address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(FSettings.Port);
    address = reinterpret_cast<const sockaddr*>(&v4);
  } else if (inet_pton(AF_INET6, FSettings.Address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(FSettings.Port);
    address = reinterpret_cast<const sockaddr*>(&v6);
    flags |= MHD_USE_IPv6;
  } else {
    throw std::runtime_error("not an IP address: " + FSettings.Address);
  }
  // The workers are there before the first request comes.
  FWorkers = std::make_unique<TWorkQueue>(FSettings.Workers);
  for (TLane& lane : FLanes) lane.Queue = std::make_unique<TWorkQueue>(1);
  FDaemon = MHD_start_daemon(
      flags, FSettings.Port, nullptr, nullptr, &THttpCallbacks::Access, this, MHD_OPTION_SOCK_ADDR,
      address, MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(FSettings.Threads),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(FSettings.MaxConnections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(FSettings.MaxConnectionsPerAddress),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(FSettings.TimeoutSeconds),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(FSettings.ConnectionMemory),
      MHD_OPTION_URI_LOG_CALLBACK, &THttpCallbacks::OnUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
      &THttpCallbacks::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
      &THttpCallbacks::OnConnection, this, MHD_OPTION_END);
  if (!FDaemon)
    throw std::runtime_error("cannot listen on " + FSettings.Address + ":" +
                             std::to_string(FSettings.Port) + ": " + std::strerror(errno));

  if (FSettings.HeadTimeoutSeconds > 0) FWatcher = std::thread([this] { WatchHeads(); });
}

uint16_t THttpServer::Port() const {
  const MHD_DaemonInfo* info =
      FDaemon ? MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  return info ? info->port : 0;
}

void THttpServer::Stop() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  if (FWatcher.joinable()) FWatcher.join();
  // The workers end first: each connection waiting for an answer gets one and is resumed, as
  // libmicrohttpd stops only with none suspended; requests coming meanwhile are refused.
  if (FWorkers) FWorkers->Stop();
  for (TLane& lane : FLanes)
    if (lane.Queue) lane.Queue->Stop();
  if (FDaemon) MHD_stop_daemon(FDaemon);
  FDaemon = nullptr;
}

void BlockStopSignals() {
  const sigset_t stop = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// sigwait needs the signals blocked beforehand: an unblocked SIGTERM would take its default action
// and end the process.
void WaitForStopSignal() {
  const sigset_t stop = StopSignals();
  int signal_number = 0;
  sigwait(&stop, &signal_number);
}

}  // namespace mxserve
