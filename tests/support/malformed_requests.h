// Malformed and hostile requests for mxserve, for its abuse test and the long run of
// scripts/mxserve-malformed: random parameters and texts, broken percent encodings, oversized,
// lying and ambiguous bodies, foreign hosts and origins, broken request lines and headers,
// random bytes. Each goes on a connection of its own; what counts is that the server answers or
// closes, and lives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::testing {

struct TAbuseFigures {
  int Sent = 0;
  // Connections that got an HTTP answer, and those the server closed without one.
  int Answered = 0;
  int Closed = 0;
  // The server's resident size (KiB) after each `sample_every` requests.
  std::vector<long> ResidentKiB;
  // Empty, or what went wrong first: the server gone, a connection not served in time.
  std::string Failure;
};

// One request of a kind that `random` picks, as the bytes sent.
std::string MalformedRequest(std::mt19937& random);

// A connection to 127.0.0.1:`port` made from the loopback address `source` ("127.0.0.2"; any
// address of 127.0.0.0/8 is the machine's own), or from the usual one for none; -1 when it
// fails.
int ConnectFrom(int port, const char* source = nullptr);
// Sends `request` on a connection of its own and gives what comes back until the server
// closes it or `seconds` pass.
std::string Exchange(int port, std::string_view request, int seconds = 5,
                     const char* source = nullptr);

// Sends `count` malformed requests to the mxserve listening on 127.0.0.1:`port` (process
// `server`) from `workers` connections at once, waiting up to `seconds` for each to be
// answered or closed (a body announced longer than sent waits for the server's time-out).
TAbuseFigures SendMalformedRequests(int port, pid_t server, int count, int workers, uint32_t seed,
                                    int sample_every, int seconds);

}  // namespace morvex::testing
