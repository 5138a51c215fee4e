// remote_memory DEFINITION.xml: what a remote table's cache of records costs. Opens the view
// of the definition (a remote view that fetches its index, then pages of "fetch-count"
// records), reads every key (from the index: no data), takes the heap in use, reads every value
// of every record, takes the heap again, and prints one tab-separated line:
//
//   records, the records' text bytes (every value as text, the key and "crc" included), the
//   heap bytes the reading added, and the second divided by the first
//
// The heap is glibc's count of bytes handed out (mallinfo2), not the process's size, which
// keeps pages the allocator once used.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"

namespace {

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvex;
  if (argc != 2) {
    std::fputs("usage: remote_memory DEFINITION.xml\n", stderr);
    return 2;
  }
  try {
    TComPtr<IXmlNode> def = LoadDOMDocument(argv[1])->DocumentElement();
    TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(def.Get()));
    if (!mx) throw EMorvexError("not a view: " + std::string(argv[1]));
    std::vector<TFieldId> fields;
    for (int32_t f = 0; f < mx->FieldCount(); ++f) fields.push_back(mx->FieldIdByIdx(f));
    const int32_t count = mx->RecordCount();
    std::vector<TRecId> records;
    records.reserve(static_cast<size_t>(count));
    for (int32_t pos = 0; pos < count; ++pos) records.push_back(mx->RecIdByIdx(pos));
    std::string text;
    text.reserve(1 << 16);
    // The key comes from the record index, which this fetches, and asks for no data.
    const TFieldId key = mx->FieldIdByName(u"ruid");
    for (TRecId rec : records) mx->GetFieldValue(rec, key, vtString, &text);
    malloc_trim(0);
    const size_t before = HeapInUse();
    size_t text_bytes = 0;
    for (TRecId rec : records)
      for (TFieldId fld : fields)
        if (mx->GetFieldValue(rec, fld, vtString, &text)) text_bytes += text.size();
    malloc_trim(0);
    const size_t after = HeapInUse();
    std::printf("%d\t%zu\t%zu\t%.3f\n", count, text_bytes, after - before,
                static_cast<double>(after - before) / static_cast<double>(text_bytes));
  } catch (const EMorvexError& e) {
    std::fprintf(stderr, "remote_memory: %s\n", e.MessageUtf8().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "remote_memory: %s\n", e.what());
    return 1;
  }
  return 0;
}
