// static_http FILE: answers every request with the bytes of FILE through mxserve's HTTP layer
// (the same thread pool, limits and way of answering), so that fetching it shows what the
// transport alone costs beside an answer that mxserve computes. Listens on a free port of
// 127.0.0.1, prints "listening on http://127.0.0.1:PORT/" and serves until SIGINT or SIGTERM.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "http_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: static_http FILE\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "static_http: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mxserve::BlockStopSignals();
  try {
    mxserve::THttpSettings settings;
    settings.Port = 0;
    mxserve::THttpServer server(
        settings, [&](const mxserve::THttpRequest&, mxserve::THttpBodyWriter&) {
          mxserve::THttpReply reply;
          reply.Headers.emplace_back("Content-Type", "application/octet-stream");
          reply.Body = bytes;
          return reply;
        });
    server.Start();
    std::printf("listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    mxserve::WaitForStopSignal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "static_http: %s\n", e.what());
    return 1;
  }
  return 0;
}
