/*
 * Serves scripted answers over loopback: an acceptor thread starts one thread for each connection,
 * which reads requests, records them, asks the handler and ends the exchange as the answer tells
 * it. FLock guards the recorded requests, the connection count and the thread list. Handlers run
 * under a lock of their own, so one may call Requests without a deadlock. To stop, one byte is
 * written to a pipe and left unread, so it stays visible to every thread that polls it.
 */
#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "morvex/text.h"
#include "remote/http_transport.h"

namespace morvex::testing {

namespace {

// Splits before decoding, so an encoded "&" or "=" stays part of its text. Only the first "="
// divides a pair: "a=1&b&c=x=y" gives a with "1", b with an empty value and c with "x=y".
void AddParams(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    out.emplace_back(UrlDecode(name), UrlDecode(value));
  }
}

// Waits until `fd` can be read or the server stops; false when it stops.
bool WaitReadable(int fd, int stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  // A signal only restarts the wait; another failure counts as a stop.
  while (::poll(fds, 2, -1) < 0)
    if (errno != EINTR) return false;
  // The stop wins when both are ready. A closed connection also counts as readable, and the
  // caller's recv then reports the end.
  return (fds[1].revents & POLLIN) == 0;
}

// Reads until `buffer` holds the whole request at its start; false when the client goes or
// the server stops first.
bool ReadRequest(int fd, int stop, std::string& buffer, THttpRequest& request) {
  size_t head_end;
  // The buffer is searched before the first wait, because the previous read may already have
  // brought in this request.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    char chunk[16384];
    if (!WaitReadable(fd, stop)) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  // The head is only a view into the buffer, and reading the body can move the buffer's memory.
  // Everything needed from the head is therefore copied into the request first.
  std::string_view head(buffer.data(), head_end);
  const size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  request = THttpRequest();
  request.Method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  request.Path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request.Query = std::string(target.substr(q + 1));
  for (std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
       !rest.empty();) {
    const size_t end = rest.find("\r\n");
    std::string_view h = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    request.Headers.emplace_back(std::string(h.substr(0, colon)), Trim(h.substr(colon + 1)));
  }
  // Without the header the text is empty and the length 0, so the request ends with its head.
  const size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
  const size_t body_start = head_end + 4;
  while (buffer.size() < body_start + length) {
    char chunk[65536];
    if (!WaitReadable(fd, stop)) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  request.Body = buffer.substr(body_start, length);
  // Bytes behind this request stay for the next call, so a client may send several requests
  // without waiting for answers.
  buffer.erase(0, body_start + length);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
    // client into an error instead of a SIGPIPE that could end the test program.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string THttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (SameAsciiText(n, name)) return v;
  return {};
}

std::vector<std::pair<std::string, std::string>> THttpRequest::Params() const {
  std::vector<std::pair<std::string, std::string>> params;
  AddParams(Query, params);
  if (Method == "POST") AddParams(Body, params);
  return params;
}

std::string THttpRequest::Param(std::string_view name) const {
  // The match is exact, unlike that of Header, and a name in both query and body gives the query's
  // value.
  for (const auto& [n, v] : Params())
    if (n == name) return v;
  return {};
}

TScriptedAnswer HttpAnswer(std::string_view body, const std::vector<std::string>& headers,
                           int status, std::string_view reason) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const std::string& h : headers) bytes += h + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return {bytes, TScriptedAnswer::TEnd::KeepOpen};
}

TScriptedAnswer ScriptAnswer(std::string_view body, std::string_view status) {
  return HttpAnswer(body, {"X-Status: " + std::string(status)});
}

TScriptedAnswer TrickledAnswer(std::string_view body, bool chunked,
                               std::chrono::milliseconds pause) {
  std::string bytes = "HTTP/1.1 200 OK\r\nX-Status: +OK\r\n";
  if (!chunked) {
    // Neither a length nor chunks mark the end of this body, so the client depends on the close
    // that Trickle ends with.
    bytes += "Connection: close\r\n\r\n";
    bytes += body;
  } else {
    bytes += "Transfer-Encoding: chunked\r\n\r\n";
    // The body "a" becomes "1", a line end, "a" and a line end. Trickle also sends the framing
    // byte by byte, so one body byte costs six pauses.
    for (char c : body) bytes += std::string("1\r\n") + c + "\r\n";
    bytes += "0\r\n\r\n";
  }
  return {bytes, TScriptedAnswer::TEnd::Trickle, pause};
}

TScriptedAnswer EndlessAnswer() {
  // Only the head is made here; Serve produces the chunks.
  return {"HTTP/1.1 200 OK\r\nX-Status: +OK\r\nTransfer-Encoding: chunked\r\n\r\n",
          TScriptedAnswer::TEnd::EndlessChunks};
}

TScriptedHttpServer::TScriptedHttpServer(THandler handler) : FHandler(std::move(handler)) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address asks for port 0, so the system picks a free one and getsockname reads it back.
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListen, 64) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(FStop, O_CLOEXEC) != 0)
    throw std::runtime_error("the scripted HTTP server cannot listen");
  FPort = ntohs(addr.sin_port);
  // Started last, since the loop uses the listening socket and the pipe at once, and a constructor
  // that throws must not leave a running thread behind.
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TScriptedHttpServer::~TScriptedHttpServer() {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(FStop[1], &byte, 1);
  // The acceptor is joined first because it adds to FThreads; after that the list can be walked
  // without the lock. The descriptors are closed last, as the threads poll them until they end.
  FAcceptor.join();
  for (std::thread& t : FThreads) t.join();
  ::close(FListen);
  ::close(FStop[0]);
  ::close(FStop[1]);
}

std::string TScriptedHttpServer::Host() const {
  return "http://127.0.0.1:" + std::to_string(FPort);
}

std::vector<THttpRequest> TScriptedHttpServer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

void TScriptedHttpServer::ClearRequests() {
  std::lock_guard lock(FLock);
  FRequests.clear();
}

int TScriptedHttpServer::Connections() const {
  std::lock_guard lock(FLock);
  return FConnections;
}

void TScriptedHttpServer::AcceptLoop() {
  while (WaitReadable(FListen, FStop[0])) {
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held while the thread is added, since Connections reads the count under the same lock.
    // Finished threads stay in the list until the destructor joins them.
    std::lock_guard lock(FLock);
    ++FConnections;
    FThreads.emplace_back([this, fd] { Serve(fd); });
  }
}

void TScriptedHttpServer::Serve(int fd) {
  std::string buffer;
  THttpRequest request;
  bool open = true;
  while (open && ReadRequest(fd, FStop[0], buffer, request)) {
    {
      std::lock_guard lock(FLock);
      // Recorded before the handler runs, so a test that has received its answer finds the request
      // in the list.
      FRequests.push_back(request);
    }
    TScriptedAnswer answer;
    {
      std::lock_guard lock(FHandlerLock);
      answer = FHandler(request);
    }
    switch (answer.End) {
      case TScriptedAnswer::TEnd::KeepOpen:
        open = WriteAll(fd, answer.Bytes);
        break;
      case TScriptedAnswer::TEnd::Close:
        WriteAll(fd, answer.Bytes);
        open = false;
        break;
      case TScriptedAnswer::TEnd::Reset: {
        WriteAll(fd, answer.Bytes);
        // Lingering switched on with a time of zero makes the close below drop the connection with
        // RST instead of ending it in order.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        open = false;
        break;
      }
      case TScriptedAnswer::TEnd::Trickle: {
        const size_t head = answer.Bytes.find("\r\n\r\n") + 4;
        open = WriteAll(fd, std::string_view(answer.Bytes).substr(0, head));
        for (size_t i = head; open && i < answer.Bytes.size(); ++i) {
          pollfd stop{FStop[0], POLLIN, 0};
          // The poll serves as the pause: 0 means that the time passed without a stop, and a stop
          // cuts the wait short.
          open = ::poll(&stop, 1, static_cast<int>(answer.Pause.count())) == 0 &&
                 WriteAll(fd, std::string_view(answer.Bytes).substr(i, 1));
        }
        open = false;
        break;
      }
      case TScriptedAnswer::TEnd::EndlessChunks: {
        // The size line is hexadecimal: 10000 is 65536, the number of "x" bytes that follow.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        open = WriteAll(fd, answer.Bytes);
        // Until the client goes, or the server stops while the client reads no more.
        for (size_t at = 0; open;) {
          pollfd fds[2] = {{fd, POLLOUT, 0}, {FStop[0], POLLIN, 0}};
          open = ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
          // Sent without blocking, because a thread stuck in send could not notice the stop.
          const ssize_t n =
              open ? ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT)
                   : 0;
          // A partial send resumes at this offset, and a finished chunk wraps to 0. Starting the
          // chunk again after a partial send would break the framing the client reads.
          if (n > 0) at = (at + static_cast<size_t>(n)) % chunk.size();
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) open = false;
        }
        break;
      }
      case TScriptedAnswer::TEnd::Hang: {
        // Until the client closes (a read gives 0) or the server stops.
        char byte;
        // What the client still sends is read and dropped, so that its close can be seen behind
        // it.
        while (WaitReadable(fd, FStop[0]) && ::recv(fd, &byte, 1, 0) > 0) {
        }
        open = false;
        break;
      }
    }
  }
  ::close(fd);
}

}  // namespace morvex::testing
