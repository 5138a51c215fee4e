#include "health.h"

#include "morvex/errors.h"
#include "morvex/text.h"

namespace mxserve {

using morvex::operator""_w;

namespace {

// A check's statements stop after this long: a database that takes longer is not healthy.
constexpr unsigned kCheckSeconds = 5;
constexpr auto kKeptFor = std::chrono::milliseconds(500);

THttpReply Text(unsigned status, const std::string& text) {
  THttpReply reply;
  reply.Status = status;
  reply.Body = text + "\n";
  reply.Headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  reply.Headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace

THttpReply THealthCheck::Answer() {
  const auto now = std::chrono::steady_clock::now();
  if (FHasLast && now - FAsked < kKeptFor) return FLast;
  std::string why;
  try {
    if (!FDb) FDb = FFactory.Open();
    FDb->BeginRequest(kCheckSeconds);
    why = FDb->Unready();
  } catch (const std::exception& e) {
    // The connection is made anew at the next check.
    FDb.reset();
    why = morvex::Win1251ToUtf8(u8"база данных не отвечает: "_w) + e.what();
  }
  FLast =
      why.empty() ? Text(200, "OK") : Text(503, morvex::Win1251ToUtf8(u8"недоступен: "_w) + why);
  FAsked = std::chrono::steady_clock::now();
  FHasLast = true;
  return FLast;
}

}  // namespace mxserve
