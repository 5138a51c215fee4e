/*
 * Runs a libmicrohttpd daemon and gathers its callbacks for a request into one THttpRequest for
 * the handler. OnUri allocates the state of a request, the access callback in Start fills it over
 * several calls and queues the reply, and OnCompleted frees it. The handler runs on the daemon's
 * threads, so whatever it shares between requests needs its own locking. A program calls
 * BlockStopSignals first, then Start, WaitForStopSignal and Stop.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mxserve {

namespace {

sigset_t StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

// What one request gathers between the calls libmicrohttpd makes for it.
struct TRequestState {
  THttpRequest Request;
  bool Seen = false;
};

// The pointer returned here becomes *con_cls in the later callbacks, and OnCompleted deletes it.
// "/a?b=1" gives the path "/a" and the query "b=1"; without "?" the whole URI is the path.
void* OnUri(void*, const char* uri, MHD_Connection*) {
  // The raw URI, before libmicrohttpd decodes the query: parameters are Windows-1251 bytes
  // and are decoded by the protocol's own rules.
  auto* state = new TRequestState;
  std::string_view raw(uri ? uri : "");
  size_t q = raw.find('?');
  state->Request.Path = raw.substr(0, q);
  if (q != std::string_view::npos) state->Request.Query = raw.substr(q + 1);
  return state;
}

void OnCompleted(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<TRequestState*>(*con_cls);
  *con_cls = nullptr;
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

}  // namespace

THttpServer::THttpServer(THttpSettings settings, THttpHandler handler)
    : FSettings(std::move(settings)), FHandler(std::move(handler)) {}

THttpServer::~THttpServer() { Stop(); }

void THttpServer::Start() {
  // `address` points into one of these two, so they have to outlive the call of MHD_start_daemon.
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address;
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD;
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
  auto access = [](void* cls, MHD_Connection* connection, const char*, const char* method,
                   const char*, const char* upload_data, size_t* upload_data_size,
                   void** con_cls) -> MHD_Result {
    auto* self = static_cast<THttpServer*>(cls);
    auto* state = static_cast<TRequestState*>(*con_cls);
    if (!state) return MHD_NO;
    THttpRequest& request = state->Request;
    // The first call comes after the headers and before any body, so it only records the method
    // and peer and asks for more. A reply queued here goes out without the body being read.
    if (!state->Seen) {
      state->Seen = true;
      request.Method = method;
      request.Peer = PeerAddress(connection);
      const char* length =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      // A body announced too large is refused before it is read.
      if (length && std::strtoull(length, nullptr, 10) > self->FSettings.MaxBody) {
        request.BodyTooLarge = true;
        return Reply(connection, self->FHandler(request));
      }
      return MHD_YES;
    }
    // Setting the size to 0 tells libmicrohttpd that the whole piece was consumed; otherwise it
    // would offer the rest again.
    if (*upload_data_size) {
      if (!request.BodyTooLarge) {
        // A chunked body announces no length, so the limit is also kept while reading. Once it is
        // passed, the gathered bytes are released, later pieces are dropped, and the handler still
        // gets the request at its end, with BodyTooLarge set.
        if (request.Body.size() + *upload_data_size > self->FSettings.MaxBody) {
          request.BodyTooLarge = true;
          request.Body.clear();
          request.Body.shrink_to_fit();
        } else {
          request.Body.append(upload_data, *upload_data_size);
        }
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
    // A call with no data after the first one means that the body is complete.
    return Reply(connection, self->FHandler(request));
  };
  using TAccess = MHD_Result (*)(void*, MHD_Connection*, const char*, const char*, const char*,
                                 const char*, size_t*, void**);
  // The options are variadic and read back by exact type, so each number is cast to what its
  // option expects: size_t for the memory limit, unsigned for the others. The daemon keeps `this`
  // until it is stopped.
  FDaemon = MHD_start_daemon(
      flags, FSettings.Port, nullptr, nullptr, static_cast<TAccess>(access), this,
      MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned>(FSettings.Threads), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(FSettings.MaxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(FSettings.TimeoutSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(FSettings.ConnectionMemory), MHD_OPTION_URI_LOG_CALLBACK, OnUri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, nullptr, MHD_OPTION_END);
  if (!FDaemon)
    throw std::runtime_error("cannot listen on " + FSettings.Address + ":" +
                             std::to_string(FSettings.Port) + ": " + std::strerror(errno));
}

uint16_t THttpServer::Port() const {
  const MHD_DaemonInfo* info =
      FDaemon ? MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  return info ? info->port : 0;
}

// Clearing the pointer makes a second call, such as the destructor's after an explicit Stop, do
// nothing. As the call joins the daemon's threads, it must not be made from the handler.
void THttpServer::Stop() {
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
