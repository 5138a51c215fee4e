#include "remote/http_transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>

#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "remote/curl_library.h"

MX_UNIT("UHttpUtils");

namespace morvex {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// The least an answer's body must bring in an idle time, once it has begun.
constexpr curl_off_t kMinPace = 1024;
constexpr size_t kShownBodyBytes = 100;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The message of EHTTPResponseError: the text, the header lines and the first bytes of the
// body.
std::string ResponseErrorMessage(std::string_view text, std::string_view headers,
                                 std::string_view body) {
  std::string m(text);
  m += "\r\n";
  m += u8"Заголовок:"_w;
  m += "\r\n\r\n";
  m += headers;
  m += "\r\n";
  m += Format(u8"Первые %d байт ответа:"_w, {static_cast<long long>(kShownBodyBytes)});
  m += "\r\n\r\n";
  m += body.substr(0, kShownBodyBytes);
  m += "\r\n\r\n";
  return m;
}

using TTime = std::chrono::steady_clock::time_point;

struct TReceiving {
  THttpAnswer* Answer;
  std::chrono::milliseconds Idle;
  size_t MaxAnswer;
  IBodyConsumer* Consumer = nullptr;
  bool BodyBegun = false;
  size_t Taken = 0;  // the bytes of the body that went to the consumer
  std::exception_ptr ConsumerFailure{};
  bool TooLarge = false;
  bool TimedOut = false;
  bool TooSlow = false;
  curl_off_t Down = -1;
  curl_off_t Up = -1;
  TTime LastMoved = std::chrono::steady_clock::now();
  // The body's pace: what had come at the start of the current idle period of it.
  TTime PaceStart{};
  curl_off_t PaceDown = 0;
};

// Stops a transfer in which no byte moved either way for the idle time, and an answer whose
// body, once begun, brings less than kMinPace bytes (or its rest, when its length is known) in
// an idle time: a server that sends a byte now and then, announcing a length or not, would
// otherwise hold the caller for as long as it likes. (libcurl's own speed limit averages over
// several seconds, so a request body sent keeps it quiet for that long.)
int OnProgress(void* user, curl_off_t down_total, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* r = static_cast<TReceiving*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != r->Down || up != r->Up) {
    r->Down = down;
    r->Up = up;
    r->LastMoved = now;
  } else if (now - r->LastMoved >= r->Idle) {
    r->TimedOut = true;
    return 1;
  }
  // libcurl gives 0 for the total of a body whose length is not known (chunked, or ended by
  // the close of the connection).
  if (down > 0 && (down_total == 0 || down < down_total)) {
    if (r->PaceStart == TTime{}) {
      r->PaceStart = now;
      r->PaceDown = down;
    } else if (now - r->PaceStart >= r->Idle) {
      const curl_off_t due =
          down_total > 0 ? std::min<curl_off_t>(kMinPace, down_total - r->PaceDown) : kMinPace;
      if (down - r->PaceDown < due) {
        r->TooSlow = true;
        return 1;
      }
      r->PaceStart = now;
      r->PaceDown = down;
    }
  }
  return 0;
}

// libcurl's callbacks are called from C: nothing may be thrown through them. Memory that runs
// out ends the transfer as an answer too large for it.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<TReceiving*>(user);
  std::string& body = r->Answer->Body;
  const size_t n = size * count;
  if (!r->BodyBegun) {
    r->BodyBegun = true;
    try {
      r->Answer->Consumed =
          r->Consumer && r->Consumer->Accepts(r->Answer->Status, r->Answer->Headers);
    } catch (...) {
      r->ConsumerFailure = std::current_exception();
      return 0;
    }
  }
  if (body.size() + r->Taken + n > r->MaxAnswer) {
    r->TooLarge = true;
    return 0;
  }
  if (r->Answer->Consumed) {
    try {
      r->Consumer->Take(std::string_view(data, n));
    } catch (...) {
      r->ConsumerFailure = std::current_exception();
      return 0;
    }
    r->Taken += n;
    return n;
  }
  try {
    // A body of unknown length gets the room of the largest one at once: grown step by step
    // it would be copied at each step, and near the bound held twice. Room untouched costs
    // no memory.
    if (body.size() + n > body.capacity()) {
      try {
        body.reserve(r->MaxAnswer);
      } catch (const std::bad_alloc&) {
        // It grows as it comes, then.
      }
    }
    body.append(data, n);
  } catch (const std::bad_alloc&) {
    r->TooLarge = true;
    return 0;
  }
  return n;
}

// Every status line starts the header lines afresh, so that what is kept is the final
// answer's (not that of a "100 Continue" or of a proxy's CONNECT).
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<TReceiving*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (r->BodyBegun) {
    // After the body: the trailer of a chunked answer.
    if (!line.empty()) {
      if (!r->Answer->Trailers.empty()) r->Answer->Trailers += "\r\n";
      r->Answer->Trailers += line;
    }
  } else if (line.starts_with("HTTP/")) {
    r->Answer->Headers.clear();
    const size_t code = line.find(' ');
    const size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
    int64_t status = 0;
    r->Answer->Status = code != std::string_view::npos &&
                                TryStrToInt64(line.substr(code + 1, text == std::string_view::npos
                                                                        ? std::string_view::npos
                                                                        : text - code - 1),
                                              status)
                            ? static_cast<int32_t>(status)
                            : 0;
    r->Answer->StatusText =
        text == std::string_view::npos ? std::string() : std::string(line.substr(text + 1));
  } else if (!line.empty()) {
    if (!r->Answer->Headers.empty()) r->Answer->Headers += "\r\n";
    r->Answer->Headers += line;
    // The body's room at once, rather than grown (and copied) as it comes. An announced length
    // is only a promise, but room costs memory only as the body fills it, and never more than
    // the largest answer is taken.
    const size_t colon = line.find(':');
    int64_t length;
    if (colon != std::string_view::npos &&
        SameAsciiText(TrimView(line.substr(0, colon)), "Content-Length") &&
        TryStrToInt64(TrimView(line.substr(colon + 1)), length) && length > 0) {
      try {
        r->Answer->Body.reserve(
            static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length), r->MaxAnswer)));
      } catch (const std::bad_alloc&) {
        // It grows as it comes, then.
      }
    }
  }
  return n;
}

}  // namespace

std::string HeaderValue(std::string_view headers, std::string_view name) {
  while (!headers.empty()) {
    const size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameAsciiText(TrimView(line.substr(0, colon)), name))
      return Trim(line.substr(colon + 1));
  }
  return {};
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  return out;
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      const int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) throw EConvertError("Invalid hex digit in URL");
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string UpperHex(int32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(v));
  return text;
}

void CheckAndGetResponseDataNode(std::string_view headers, std::string_view body) {
  if (AnsiUpperCase(headers).find("X-STATUS") == std::string::npos)
    throw EHTTPResponseError(ResponseErrorMessage(
        Format(u8"В заголовке ответа сервера нет поля \"%s\""_w, {"X-Status"}), headers, body));
  if (body.empty())
    throw EMorvexError(std::string(u8"CheckAndGetResponseDataNode: Скрипт вернул пустой ответ"_w));
  const std::string status = HeaderValue(headers, "X-Status");
  if (SameAsciiText(status, "+OK")) return;
  if (!SameAsciiText(status, "-ERR"))
    throw EHTTPResponseError(ResponseErrorMessage(
        u8"CheckAndGetResponseDataNode: В ответе сервера не получен (+OK|-ERR)"_w, headers, body));
  TComPtr<IXmlNode> doc;
  try {
    doc = CreateDOMDocument(body);
  } catch (const EMorvexError&) {
    throw EMorvexError(
        Format(u8"CheckAndGetResponseDataNode: Скрипт вернул ошибку \"X-Status: -ERR\", и "
               u8"невозможно создать xml-документ из \"%s\""_w,
               {body}));
  }
  const int32_t code = NodeAsIntOrDie(doc.Get(), "//error/code");
  throw EMorvexError(std::string(u8"CheckAndGetResponseDataNode: Скрипт вернул ошибку:"_w) +
                         "\r\n" + std::string(body),
                     code);
}

THttpClient::THttpClient(const THttpClientSettings& settings)
    : FIdleSeconds(settings.IdleSeconds), FMaxAnswer(settings.MaxAnswer) {
  const TCurlLibrary& curl = CurlLibrary();
  FCurl = curl.EasyInit();
  if (!FCurl) throw ESocketError("curl_easy_init failed");
  curl.EasySetopt(FCurl, CURLOPT_NOSIGNAL, 1L);
  curl.EasySetopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.EasySetopt(FCurl, CURLOPT_DEFAULT_PROTOCOL, "http");
  curl.EasySetopt(FCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.EasySetopt(FCurl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.ConnectSeconds));
  curl.EasySetopt(FCurl, CURLOPT_NOPROGRESS, 0L);
  curl.EasySetopt(FCurl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl.EasySetopt(FCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(FMaxAnswer));
  curl.EasySetopt(FCurl, CURLOPT_WRITEFUNCTION, &OnBody);
  // Large answers come deflated from a server that offers it; libcurl decodes them as they come.
  curl.EasySetopt(FCurl, CURLOPT_ACCEPT_ENCODING, "deflate");
  curl.EasySetopt(FCurl, CURLOPT_HEADERFUNCTION, &OnHeader);
  // Only the proxy of the definition: an empty name also keeps libcurl from the one that
  // http_proxy and its kin would name.
  const THttpProxy& proxy = settings.Proxy;
  curl.EasySetopt(FCurl, CURLOPT_PROXY, proxy.Enabled ? proxy.Host.c_str() : "");
  if (proxy.Enabled) {
    curl.EasySetopt(FCurl, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
    curl.EasySetopt(FCurl, CURLOPT_PROXYUSERNAME, proxy.Login.c_str());
    curl.EasySetopt(FCurl, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
    if (settings.ProxyBasicAuth)
      curl.EasySetopt(FCurl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
}

THttpClient::~THttpClient() { CurlLibrary().EasyCleanup(FCurl); }

void THttpClient::Send(std::string_view method, const std::string& url, std::string_view body,
                       THttpAnswer& answer, IBodyConsumer* consumer) {
  answer = THttpAnswer();
  TReceiving receiving{&answer, std::chrono::seconds(FIdleSeconds), FMaxAnswer, consumer};
  char error[CURL_ERROR_SIZE] = {};
  const TCurlLibrary& curl = CurlLibrary();
  curl.EasySetopt(FCurl, CURLOPT_URL, url.c_str());
  curl.EasySetopt(FCurl, CURLOPT_ERRORBUFFER, error);
  curl.EasySetopt(FCurl, CURLOPT_WRITEDATA, &receiving);
  curl.EasySetopt(FCurl, CURLOPT_HEADERDATA, &receiving);
  curl.EasySetopt(FCurl, CURLOPT_XFERINFODATA, &receiving);
  // No "Expect: 100-continue" for larger bodies: it would cost a round trip (or a wait) per
  // request.
  curl_slist* headers = curl.SlistAppend(nullptr, "Expect:");
  // A streamed answer that fails after its head tells why in its trailer.
  headers = curl.SlistAppend(headers, "TE: trailers");
  curl.EasySetopt(FCurl, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") {
    curl.EasySetopt(FCurl, CURLOPT_POST, 1L);
    curl.EasySetopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.EasySetopt(FCurl, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl.EasySetopt(FCurl, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl.EasyPerform(FCurl);
  curl.EasySetopt(FCurl, CURLOPT_HTTPHEADER, nullptr);
  curl.EasySetopt(FCurl, CURLOPT_ERRORBUFFER, nullptr);
  curl.SlistFreeAll(headers);
  if (receiving.ConsumerFailure) std::rethrow_exception(receiving.ConsumerFailure);
  if (receiving.TooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    throw EMorvexError(
        Format(u8"Ответ сервера длиннее %d байт"_w, {static_cast<long long>(FMaxAnswer)}));
  if (receiving.TimedOut)
    throw ESocketError(Format(u8"Сервер ничего не передал за %d с"_w, {FIdleSeconds}), ETIMEDOUT);
  if (receiving.TooSlow)
    throw ESocketError(Format(u8"Сервер передает ответ медленнее %d байт за %d с"_w,
                              {static_cast<long long>(kMinPace), FIdleSeconds}),
                       ETIMEDOUT);
  if (rc != CURLE_OK) {
    long os_errno = 0;
    curl.EasyGetinfo(FCurl, CURLINFO_OS_ERRNO, &os_errno);
    const std::string message = error[0] ? std::string(error) : curl.EasyStrerror(rc);
    throw ESocketError(message,
                       os_errno ? static_cast<int32_t>(os_errno) : static_cast<int32_t>(rc));
  }
  long status = 0;
  curl.EasyGetinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
  answer.Status = static_cast<int32_t>(status);
  curl_off_t received = 0;
  curl.EasyGetinfo(FCurl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  answer.Received = static_cast<size_t>(received);
}

}  // namespace morvex
