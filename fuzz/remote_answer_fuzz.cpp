// The input is a server's answer: its header lines, a NUL byte, then its body. The answer is
// checked as a remote table checks it, and a body that starts with "PACK" is unpacked and its
// header's checksum and length checked. Neither may read outside the answer or fail with an
// assertion (an answer that does not hold fails with EServerAnswerError), and an unpacked
// answer must have exactly the length its header announces.
#include <cstdint>
#include <string>

#include "foundation/little_endian.h"
#include "fuzz_support.h"
#include "morvex/factory.h"
#include "morvex/packer.h"
#include "remote/http_transport.h"
#include "remote/packer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  const std::string_view input = AsText(data, size);
  const size_t split = input.find('\0');
  const std::string_view headers = input.substr(0, split);
  const std::string_view body =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  RunInput([&] { CheckAndGetResponseDataNode(headers, body); });
  if (!IsPacked(body)) return 0;
  static TComPtr<IPacker> packer = Supports<IPacker>(OskanFactory().CreateByName("Packer"));
  RunInput([&] {
    std::string unpacked;
    UnpackStream(*packer, body, unpacked);
    if (unpacked.size() != LoadLE32(body.data() + 8))
      Finding("an unpacked answer of another length than its header's");
  });
  return 0;
}
