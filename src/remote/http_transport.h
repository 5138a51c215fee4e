// The HTTP side of the remote table: the URL text routines, the check of an answer, the
// failure classes of an exchange, and the HTTP client over libcurl's easy interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "morvex/errors.h"

typedef void CURL;

namespace morvex {

// An answer of the server that is not one: no "X-Status", or neither "+OK" nor "-ERR".
class EHTTPResponseError : public EMorvexError {
 public:
  using EMorvexError::EMorvexError;
  const char* ClassName() const override { return "EHTTPResponseError"; }
};

// The exchange itself failed: no connection, a time-out, a broken or cut answer. The code is
// the system's error number of the socket when the client has one (ECONNREFUSED,
// ECONNRESET, ...), otherwise libcurl's error code.
class ESocketError : public EMorvexError {
 public:
  using EMorvexError::EMorvexError;
  const char* ClassName() const override { return "ESocketError"; }
};

// Form encoding of a Windows-1251 text, byte by byte: A-Z, a-z, 0-9, "-", "." and "_" stay,
// a space becomes "+", every other byte "%" and two upper-case hexadecimal digits.
std::string UrlEncode(std::string_view text);
// The inverse: "+" is a space, "%XY" the byte 0xXY, any other character itself. A "%"
// without two hexadecimal digits after it fails with EConvertError "Invalid hex digit in URL".
std::string UrlDecode(std::string_view text);

// The number in upper-case hexadecimal without leading zeros, a negative one as its 32-bit
// two's complement: how keys and session numbers travel.
std::string UpperHex(int32_t v);

// The value of the first header line named `name` in `headers` (lines joined by line breaks;
// ASCII letter case of the name ignored), blanks around removed; empty when there is none.
std::string HeaderValue(std::string_view headers, std::string_view name);

// Checks an answer by its header lines (without the status line, joined by CR LF) and its
// body; returns when "X-Status" is "+OK" (letter case ignored) and the body is not empty.
// - no "X-Status" in the header text, or a value neither "+OK" nor "-ERR": EHTTPResponseError
//   whose message shows the header lines and the first 100 bytes of the body;
// - an empty body: EMorvexError "CheckAndGetResponseDataNode: Скрипт вернул пустой ответ";
// - "-ERR": EMorvexError "CheckAndGetResponseDataNode: Скрипт вернул ошибку:" CR LF and the
//   body, with the code of the body's "//error/code"; a body that is no XML, or has no
//   integer there, fails with the message that says so.
void CheckAndGetResponseDataNode(std::string_view headers, std::string_view body);

// The largest answer body a client receives (and the most a definition may allow).
inline constexpr size_t kMaxAnswerSize = size_t{1} << 30;

struct THttpProxy {
  bool Enabled = false;
  std::string Host;
  int32_t Port = 80;
  std::string Login;
  // Handed to libcurl only: never logged, never part of a message.
  std::string Password;
};

struct THttpClientSettings {
  THttpProxy Proxy;
  // Basic authentication towards the proxy (the default client).
  bool ProxyBasicAuth = false;
  // Connecting gives up after this long; a transfer that moves nothing for IdleSeconds fails,
  // and so does an answer whose body, once begun, brings less than 1 KiB (or its rest, when
  // its length is known) in IdleSeconds.
  int32_t ConnectSeconds = 15;
  int32_t IdleSeconds = 60;
  // The largest answer body taken; a longer one fails before it is held whole.
  size_t MaxAnswer = kMaxAnswerSize;
};

struct THttpAnswer {
  int32_t Status = 0;
  std::string StatusText;
  // The header lines of the final answer, without its status line, joined by CR LF.
  std::string Headers;
  // The body, unless a consumer took it as it came; decoded when it came deflated.
  std::string Body;
  bool Consumed = false;
  // The trailer lines of a chunked answer, joined by CR LF.
  std::string Trailers;
  // The body's bytes as they came over the wire (deflated ones counted as such).
  size_t Received = 0;
};

// Takes the body of an answer as it arrives (THttpClient::Send).
class IBodyConsumer {
 public:
  virtual ~IBodyConsumer() = default;
  // At the body's first byte, its status and header lines known: whether the body goes to
  // Take; otherwise it is held whole in the answer.
  virtual bool Accepts(int32_t status, std::string_view headers) = 0;
  // A piece of the body; what it throws ends the transfer and is thrown by Send.
  virtual void Take(std::string_view bytes) = 0;
};

// One HTTP/1.1 client: a libcurl easy handle, whose connection is reused from one request to
// the next. Only the http and https schemes are spoken (a URL without one is http); proxies
// named by the environment are not used, only the one of the settings.
class THttpClient {
 public:
  explicit THttpClient(const THttpClientSettings& settings);
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Sends `method` ("GET" or "POST"; a POST carries `body`) to `url` and receives the
  // answer, whatever its status. A failed exchange raises ESocketError with libcurl's
  // message; a body past MaxAnswer raises EMorvexError saying so. The body takes about its own
  // size in memory, never twice it: a body of unknown length gets room for MaxAnswer at once,
  // which costs memory only as it fills. With a consumer that accepts it, the body goes to the
  // consumer as it comes instead. The request says that the client takes a trailer ("TE:
  // trailers") and deflated bodies ("Accept-Encoding: deflate"), which arrive decoded.
  void Send(std::string_view method, const std::string& url, std::string_view body,
            THttpAnswer& answer, IBodyConsumer* consumer = nullptr);

 private:
  CURL* FCurl;
  int32_t FIdleSeconds;
  size_t FMaxAnswer;
};

}  // namespace morvex
