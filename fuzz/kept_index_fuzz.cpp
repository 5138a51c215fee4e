// The input is a byte, then a kept key index file (doc/key_index_format.md) beside a small
// dBASE file of its own. When the byte is odd, the stamp of that file and the checksum are written
// over the input's, so that the file is taken for the data's and its entries and changes are
// read. Views with an integer index kept in the file then find every key of the records and
// keys beyond them, post an appended record and a moved key, refresh, and a view opened anew
// finds them again.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "foundation/little_endian.h"
#include "fuzz_support.h"
#include "support/file_bytes.h"

namespace morvex::fuzz {
namespace {

// The layout's offsets that the stamp and the checksum occupy.
constexpr size_t kStampAt = 16, kHeaderLengthAt = 76, kEntriesAt = 80, kChangesAt = 84, kCrcAt = 92,
                 kFixedSize = 96;

const char* const kClasses[] = {"MX.IntIndex", "MX.TreeIntIndex"};

void FindAll(IMorvex& mx) {
  const TFieldId id = mx.FieldIdByName(u"id");
  for (int32_t key = -4; key <= 50; ++key) {
    const TRecId rec = mx.RecIdByKey(id, TVariant(std::to_string(key)));
    int32_t pos;
    if (rec != -2 && !mx.GetRecIdxById(rec, pos)) Finding("a key found a record the view lacks");
  }
  mx.RecIdByKey(id, TVariant("9223372036854775807"));
}

// The input with the stamp and header bytes of `reference` (a file the library wrote for the
// data) and a checksum that fits what the input then holds.
std::string Stamped(std::string input, const std::string& reference) {
  if (input.size() < kFixedSize || reference.size() < kFixedSize) return input;
  input.replace(kStampAt, kEntriesAt - kStampAt, reference, kStampAt, kEntriesAt - kStampAt);
  const size_t header_length = LoadLE32(reference.data() + kHeaderLengthAt);
  input.replace(kFixedSize, header_length, reference, kFixedSize, header_length);
  const uint64_t keys_at = (kFixedSize + header_length + 7) / 8 * 8;
  const uint64_t changes_at = keys_at + 12ull * LoadLE32(input.data() + kEntriesAt);
  const uint64_t changes = 16ull * LoadLE32(input.data() + kChangesAt);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(input.data()), kCrcAt);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data() + kFixedSize),
              static_cast<uInt>(header_length));
  if (changes_at + changes <= input.size())
    crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data() + changes_at),
                static_cast<uInt>(changes));
  StoreLE32(input.data() + kCrcAt, static_cast<uint32_t>(crc));
  return input;
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  if (size == 0) return 0;
  const bool stamp = (data[0] & 1) != 0;
  const std::string input(AsText(data + 1, size - 1));
  for (const char* cls : kClasses) {
    RunInput([&] {
      const std::string data_file = WriteWorkFile("kept.dbf", KeptIndexDataImage());
      const std::string keys_file = WorkFolder() + "/kept.keys";
      std::string bytes = input;
      if (stamp) {
        const std::string reference = WorkFolder() + "/reference.keys";
        OpenKeptIndexView(data_file, reference, cls);
        bytes = Stamped(bytes, testing::ReadFileBytes(reference));
      }
      WriteWorkFile("kept.keys", bytes);
      TComPtr<IMorvex> mx = OpenKeptIndexView(data_file, keys_file, cls);
      FindAll(*mx);
      const TFieldId id = mx->FieldIdByName(u"id");
      mx->EditRec(-2);
      mx->SetFieldValue(id, TVariant("40"));
      mx->PostChanges();
      mx->EditRec(mx->RecIdByIdx(1));
      mx->SetFieldValue(id, TVariant("41"));
      mx->PostChanges();
      FindAll(*mx);
      mx->Refresh();
      FindAll(*mx);
      FindAll(*OpenKeptIndexView(data_file, keys_file, cls));
    });
  }
  return 0;
}
