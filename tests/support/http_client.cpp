/*
 * Sends one GET or POST through libcurl and collects the whole answer in memory. Both public calls
 * go through Perform, which makes a fresh handle each time, so no connection or state carries over
 * between requests. Only a failed transfer sets Error; an HTTP error status is returned like any
 * other answer, with its body.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <memory>

namespace morvex::testing {

namespace {

size_t Append(char* data, size_t size, size_t count, void* out) {
  // libcurl takes a returned count other than the one it passed as a failure and aborts the
  // transfer.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

THttpAnswer Perform(const std::string& url, const std::string_view* body) {
  THttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.Body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer.Headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  if (body) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so they must live until the transfer ends. The explicit
    // size lets the body hold NULs and lack a terminator.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body->size()));
  }
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    answer.Error = curl_easy_strerror(rc);
    return answer;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.Status);
  const std::string name = "\nx-status:";
  // The added line break lets the name match at the start of any line, the first included. The
  // original gets the same prefix below, so positions found here fit it.
  std::string lower = "\n" + answer.Headers;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (size_t at = lower.find(name); at != std::string::npos) {
    size_t from = at + name.size(), to = lower.find('\r', from);
    answer.XStatus = std::string("\n" + answer.Headers).substr(from, to - from);
    while (!answer.XStatus.empty() && answer.XStatus.front() == ' ') answer.XStatus.erase(0, 1);
  }
  return answer;
}

}  // namespace

THttpAnswer HttpGet(const std::string& url) { return Perform(url, nullptr); }

THttpAnswer HttpPost(const std::string& url, std::string_view body) { return Perform(url, &body); }

std::string UrlEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: byte 0xCF becomes "%CF".
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace morvex::testing
