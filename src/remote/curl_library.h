// libcurl, loaded when the first HTTP client is made rather than when the library is: a
// process that never talks HTTP (every view over local files) does not pay for loading libcurl
// and what it pulls in (TLS, Kerberos, LDAP, IDN), several milliseconds of every start.
#pragma once

#include <curl/curl.h>

namespace morvex {

// The functions of libcurl's easy interface that the HTTP client calls.
struct TCurlLibrary {
  CURL* (*EasyInit)();
  CURLcode (*EasySetopt)(CURL*, CURLoption, ...);
  CURLcode (*EasyPerform)(CURL*);
  CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...);
  void (*EasyCleanup)(CURL*);
  const char* (*EasyStrerror)(CURLcode);
  curl_slist* (*SlistAppend)(curl_slist*, const char*);
  void (*SlistFreeAll)(curl_slist*);
};

// Loads libcurl (its ABI 4, "libcurl.so.4") on the first call and initialises it globally;
// the library stays loaded for the life of the process. A libcurl that cannot be loaded, or
// that lacks one of the functions, fails this call and every later one with ESocketError
// "libcurl: <the loader's message>".
const TCurlLibrary& CurlLibrary();

}  // namespace morvex
