/*
 * Puts page reads and edits on a table server from several client threads for a set time, and
 * checks the table's contents against what was written. TakeSnapshot supplies the keys and field
 * names RunLoad works with; RunLoad returns its timings and fills the map of written texts;
 * CompareAfterEdits uses that map to tell expected changes from damage between two snapshots.
 * While the threads run they share only input they do not change. Each has its own connection and
 * its own slot for figures, merged after the join, so no lock is needed.
 */
#include "support/load_generator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/packer.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "remote/http_transport.h"
#include "remote/packer.h"
#include "remote/remote_records.h"

namespace morvex::testing {

namespace {

using TClock = std::chrono::steady_clock;

// Bounds the texts kept per client and again in the total; the error counts themselves are not
// limited.
constexpr size_t kKeptErrors = 5;

// One client's connection to the two scripts: the library's own HTTP client, whose answers
// are checked as a remote table checks them and unpacked when packed.
class TScriptClient {
 public:
  explicit TScriptClient(std::string url)
      : FUrl(std::move(url)), FClient(THttpClientSettings{}), FPacker(MakePacker()) {}

  // The answer of one POST; fails (EMorvexError) as a remote table's call fails.
  std::string Post(std::string_view script, const std::string& query) {
    THttpAnswer answer;
    FClient.Send("POST", FUrl + std::string(script), query, answer);
    // The status is judged first, then the answer is checked, and only then is the body unpacked,
    // so an error page with another status never gets to the packer.
    if (answer.Status != 200)
      throw EMorvexError("status " + std::to_string(answer.Status) + " " + answer.StatusText);
    CheckAndGetResponseDataNode(answer.Headers, answer.Body);
    // The move is needed: a member of a local object would otherwise be copied on return.
    if (!IsPacked(answer.Body)) return std::move(answer.Body);
    std::string unpacked;
    UnpackStream(*FPacker, answer.Body, unpacked);
    return unpacked;
  }

 private:
  static TComPtr<IPacker> MakePacker() {
    TComPtr<IXmlNode> def = CreateDOMDocument("<packer class=\"MX.Packer\"/>")->DocumentElement();
    return Supports<IPacker>(OskanFactory().CreateFromNode(def.Get()));
  }

  std::string FUrl;
  THttpClient FClient;
  TComPtr<IPacker> FPacker;
};

// Records of a data answer read as a remote table reads them, into an index of the keys
// asked; the number read.
int32_t ReadRecords(TRemoteRecords& records, const std::vector<int32_t>& keys,
                    std::string_view block) {
  // One TRemoteRecords serves all pages of a client, so the index is made anew; otherwise the keys
  // of earlier pages would stay in it.
  records.Index.emplace();
  for (int32_t key : keys) records.Index->Put(key, 0);
  records.ResetSlots();
  return ParseFetchBinData(records, block, TBinDataMode::ByKey);
}

// Takes the value at position share * count, rounded down and held to the last one: for 0.5 of
// four values that is position 2, the third smallest. The vector is reordered on the way, and an
// empty one gives 0.
double Percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

std::string ErrorText(const std::exception& e) {
  // EMorvexError carries a Windows-1251 message, so its UTF-8 form is asked for; other exceptions
  // give what() as it is.
  if (const auto* m = dynamic_cast<const EMorvexError*>(&e)) return m->MessageUtf8();
  return e.what();
}

}  // namespace

TTableSnapshot TakeSnapshot(const std::string& url, const std::string& table) {
  TScriptClient client(url);
  TRemoteRecords records;
  // No keys are known beforehand, so the index starts empty and the answer itself fills it.
  records.Index.emplace();
  records.Slots.emplace();
  try {
    ParseFetchBinData(records,
                      client.Post("getdata.fpsp", "table-name=" + UrlEncode(table) +
                                                      "&index-ver=2&type-request=GetAll"),
                      TBinDataMode::WholeTable);
  } catch (const EMorvexError& e) {
    throw std::runtime_error("the whole table could not be read: " + e.MessageUtf8());
  }
  TTableSnapshot snapshot;
  snapshot.Fields = records.FieldNames;
  std::string buffer;
  for (int32_t pos = 0; pos < records.Index->Count(); ++pos) {
    const std::optional<TRecordStore::TRecord> record = records.SlotRecord(pos);
    // A position in the index may have no record behind it; such keys are left out of the
    // snapshot.
    if (!record) continue;
    std::vector<std::string>& texts = snapshot.Records[record->Key()];
    // The buffer is reused for every value, so each text is stored as a string of its own before
    // the next is read.
    for (size_t i = 0; i < record->Count(); ++i) texts.emplace_back(record->Value(i, buffer));
  }
  return snapshot;
}

TLoadFigures RunLoad(const TLoadSettings& settings, const TTableSnapshot& table_records,
                     std::map<int32_t, std::string>& written) {
  std::vector<int32_t> keys;
  for (const auto& entry : table_records.Records) keys.push_back(entry.first);
  // Without this, keys.size() - 1 below would wrap round to a huge upper bound.
  if (keys.empty()) throw std::runtime_error("a load needs records");
  struct TClientFigures {
    int64_t Pages = 0, Edits = 0, Errors = 0;
    std::vector<double> PageMs, EditMs;
    std::vector<std::string> ErrorTexts;
    std::map<int32_t, std::string> Written;
  };
  // Sized once before the threads start and never resized, so each client's reference to its slot
  // stays valid.
  std::vector<TClientFigures> figures(static_cast<size_t>(settings.Clients));
  const auto start = TClock::now();
  const auto deadline = start + std::chrono::duration_cast<TClock::duration>(
                                    std::chrono::duration<double>(settings.Seconds));
  const std::string table = "table-name=" + UrlEncode(settings.Table);

  auto client = [&](int id) {
    TClientFigures& mine = figures[static_cast<size_t>(id)];
    // Each client gets its own sequence, the same again for the same settings: seed 1 and client 2
    // start from 7921.
    std::mt19937 random(settings.Seed * 7919u + static_cast<uint32_t>(id));
    std::uniform_int_distribution<size_t> any_key(0, keys.size() - 1);
    std::uniform_real_distribution<double> share(0, 1);
    // The records this client edits: every Clients-th key from its number on.
    const size_t own =
        (keys.size() + static_cast<size_t>(settings.Clients) - 1 - static_cast<size_t>(id)) /
        static_cast<size_t>(settings.Clients);
    TScriptClient connection(settings.Url);
    TRemoteRecords records;
    records.FieldNames = table_records.Fields;
    std::vector<int32_t> page;
    int64_t serial = 0;
    // The time is looked at only between requests, so one already sent is finished after the
    // deadline.
    while (TClock::now() < deadline) {
      // With fewer keys than clients some own none: for 2 keys and 4 clients, client 3 gets (2 + 4
      // - 1 - 3) / 4 = 0. It then only reads, and own - 1 below is never computed from 0.
      const bool edit = own > 0 && share(random) < settings.EditShare;
      const auto sent = TClock::now();
      try {
        if (edit) {
          // A client's keys lie Clients apart: with 10 keys and 4 clients, client 1 owns (10 + 4 -
          // 1 - 1) / 4 = 3 of them, at positions 1, 5 and 9. No record has two editors, so its
          // last confirmed text does not depend on how the threads interleave.
          const int32_t key = keys[static_cast<size_t>(id) +
                                   std::uniform_int_distribution<size_t>(0, own - 1)(random) *
                                       static_cast<size_t>(settings.Clients)];
          // The serial number grows even when the edit then fails, so a client never sends the
          // same text twice.
          const std::string text = "c" + std::to_string(id) + "-" + std::to_string(++serial);
          const std::string answer = connection.Post(
              "editdata.fpsp", table + "&key=" + UpperHex(key) + "&set-value=" +
                                   UrlEncode("`" + settings.EditField + "`=\"" + text + "\""));
          // The key goes out in hexadecimal but is expected back in decimal.
          if (answer != std::to_string(key))
            throw std::runtime_error("the edit of " + std::to_string(key) + " answered " + answer);
          // Noted only once the answer has confirmed the edit; a later edit of the same key
          // replaces the text.
          mine.Written[key] = text;
          ++mine.Edits;
        } else {
          page.clear();
          std::string query = table + "&index-ver=2&type-request=GetData&params=";
          // Distinct keys, so that the answer holds exactly one record for each.
          while (static_cast<int>(page.size()) < std::min<int>(settings.PageKeys, keys.size())) {
            const int32_t key = keys[any_key(random)];
            // A repeated key is drawn again. The loop still ends on a small table, because the
            // page is never asked to hold more keys than exist.
            if (std::find(page.begin(), page.end(), key) != page.end()) continue;
            // The query is sent as it stands, so the comma between keys is written already
            // encoded.
            if (!page.empty()) query += "%2C";
            query += std::to_string(key);
            page.push_back(key);
          }
          const std::string answer = connection.Post("getdata.fpsp", query);
          const int32_t read = ReadRecords(records, page, answer);
          if (read != static_cast<int32_t>(page.size()))
            throw std::runtime_error(std::to_string(read) + " records for " +
                                     std::to_string(page.size()) + " keys");
          ++mine.Pages;
        }
        // The time includes reading and checking the answer. Failed requests jump past this line
        // and do not enter the percentiles.
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - sent).count();
        (edit ? mine.EditMs : mine.PageMs).push_back(ms);
      } catch (const std::exception& e) {
        // An error does not stop the client, which goes on with its next request until the
        // deadline.
        ++mine.Errors;
        if (mine.ErrorTexts.size() < kKeptErrors) mine.ErrorTexts.push_back(ErrorText(e));
      }
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < settings.Clients; ++id) threads.emplace_back(client, id);
  for (std::thread& t : threads) t.join();

  TLoadFigures total;
  // The time really taken, with the requests that ran past the deadline, so it can exceed the
  // Seconds asked for.
  total.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
  std::vector<double> page_ms, edit_ms;
  for (TClientFigures& f : figures) {
    total.Pages += f.Pages;
    total.Edits += f.Edits;
    total.Errors += f.Errors;
    for (std::string& e : f.ErrorTexts)
      if (total.FirstErrors.size() < kKeptErrors) total.FirstErrors.push_back(std::move(e));
    page_ms.insert(page_ms.end(), f.PageMs.begin(), f.PageMs.end());
    edit_ms.insert(edit_ms.end(), f.EditMs.begin(), f.EditMs.end());
    // The clients' maps have no key in common, so none hides another's text. An entry already in
    // `written` is not replaced, so the map must come in empty.
    written.insert(f.Written.begin(), f.Written.end());
  }
  total.PageP50 = Percentile(page_ms, 0.5);
  total.PageP99 = Percentile(page_ms, 0.99);
  total.EditP50 = Percentile(edit_ms, 0.5);
  total.EditP99 = Percentile(edit_ms, 0.99);
  return total;
}

std::string CompareAfterEdits(const TTableSnapshot& before, const TTableSnapshot& after,
                              const std::map<int32_t, std::string>& written,
                              const std::string& field) {
  // Equal field lists let one column number serve both snapshots.
  if (before.Fields != after.Fields) return "the fields differ";
  auto column_of = [&](const std::string& name) {
    return static_cast<size_t>(std::find(before.Fields.begin(), before.Fields.end(), name) -
                               before.Fields.begin());
  };
  // A name that is not found gives the number of fields: an error for the edited field, while for
  // "crc" the bounds test below just skips the step.
  const size_t column = column_of(field), crc = column_of("crc");
  if (column == before.Fields.size()) return "no field " + field;
  std::string differences;
  int shown = 0;
  auto differ = [&](const std::string& what) {
    // Counts every difference but writes out five: eight of them give five lines and "3 more".
    if (shown++ < 5) differences += what + "\n";
  };
  if (before.Records.size() != after.Records.size())
    differ(std::to_string(before.Records.size()) + " records before, " +
           std::to_string(after.Records.size()) + " after");
  for (const auto& [key, texts] : before.Records) {
    auto it = after.Records.find(key);
    if (it == after.Records.end()) {
      differ("record " + std::to_string(key) + " is gone");
      continue;
    }
    std::vector<std::string> expected = texts, got = it->second;
    if (auto w = written.find(key); w != written.end()) expected[column] = w->second;
    // The later crc is taken as expected, so a crc that changed along with an edit is not
    // reported.
    if (crc < expected.size() && crc < got.size()) expected[crc] = got[crc];
    if (got != expected)
      differ("record " + std::to_string(key) + ": " + Win1251ToUtf8(got[column]) + " where " +
             Win1251ToUtf8(expected[column]) + " was expected");
  }
  if (shown > 5) differences += std::to_string(shown - 5) + " more\n";
  return differences;
}

}  // namespace morvex::testing
