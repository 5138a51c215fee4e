#include "support/load_generator.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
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

// An answer whose status is not 200: a balancer's own answer, typically.
class EStatusFailure : public std::runtime_error {
 public:
  explicit EStatusFailure(int32_t status, const std::string& text)
      : std::runtime_error("status " + std::to_string(status) + " " + text), Status(status) {}
  int32_t Status;
};

// A request answered, but not as asked.
class EWrongAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
    if (answer.Status != 200) throw EStatusFailure(answer.Status, answer.StatusText);
    CheckAndGetResponseDataNode(answer.Headers, answer.Body);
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

// What a failed send was, as the figures count it, and whether it may be sent again.
struct TOutcome {
  std::string Name;
  bool Retry = false;
};

TOutcome OutcomeOf(const std::exception& e) {
  if (dynamic_cast<const ESocketError*>(&e)) return {"no answer", true};
  if (const auto* s = dynamic_cast<const EStatusFailure*>(&e))
    return {"HTTP " + std::to_string(s->Status),
            s->Status == 502 || s->Status == 503 || s->Status == 504};
  if (const auto* m = dynamic_cast<const EMorvexError*>(&e); m && m->Code() > 0)
    return {"code " + std::to_string(m->Code()),
            m->Code() == 9 || m->Code() == 10 || m->Code() == 11};
  return {"wrong answer", false};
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
                     TLoadWrites& writes) {
  std::vector<int32_t> keys;
  for (const auto& entry : table_records.Records) keys.push_back(entry.first);
  if (keys.empty()) throw std::runtime_error("a load needs records");
  struct TClientFigures {
    int64_t Pages = 0, Edits = 0, Inserts = 0, Errors = 0;
    std::map<std::string, int64_t> Failed, Retried;
    std::vector<double> PageMs, EditMs, InsertMs;
    std::vector<std::string> ErrorTexts;
    TLoadWrites Writes;
  };
  std::vector<TClientFigures> figures(static_cast<size_t>(settings.Clients));
  // Texts and request ids of this run, which no earlier run over the same table made.
  const std::string run = [] {
    char text[16];
    std::snprintf(text, sizeof text, "%06x", std::random_device()() & 0xFFFFFF);
    return std::string(text);
  }();
  const auto start = TClock::now();
  const auto deadline = start + std::chrono::duration_cast<TClock::duration>(
                                    std::chrono::duration<double>(settings.Seconds));
  const std::string table = "table-name=" + UrlEncode(settings.Table);

  auto client = [&](int id) {
    TClientFigures& mine = figures[static_cast<size_t>(id)];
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
    // Sends one request until it succeeds or fails for good; whether it succeeded.
    auto send = [&](const std::function<void()>& request) {
      for (int attempt = 1;; ++attempt) {
        try {
          request();
          return true;
        } catch (const std::exception& e) {
          const TOutcome outcome = OutcomeOf(e);
          if (!outcome.Retry || attempt >= settings.Attempts) {
            ++mine.Errors;
            ++mine.Failed[outcome.Name];
            if (mine.ErrorTexts.size() < kKeptErrors) mine.ErrorTexts.push_back(ErrorText(e));
            return false;
          }
          ++mine.Retried[outcome.Name];
          const double pause = std::min(20.0 * std::pow(2.0, attempt - 1), 1000.0) *
                               std::uniform_real_distribution<double>(0.5, 1.5)(random);
          std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pause));
        }
      }
    };
    auto edit_text = [&](const std::string& text) {
      return "&set-value=" + UrlEncode("`" + settings.EditField + "`=\"" + text + "\"");
    };
    while (TClock::now() < deadline) {
      const double what = share(random);
      const bool edit = own > 0 && what < settings.EditShare;
      const bool insert = !edit && what < settings.EditShare + settings.InsertShare;
      const auto sent = TClock::now();
      bool done;
      if (edit) {
        const int32_t key = keys[static_cast<size_t>(id) +
                                 std::uniform_int_distribution<size_t>(0, own - 1)(random) *
                                     static_cast<size_t>(settings.Clients)];
        const std::string text = "c" + std::to_string(id) + "-" + std::to_string(++serial);
        done = send([&] {
          const std::string answer =
              connection.Post("editdata.fpsp", table + "&key=" + UpperHex(key) + edit_text(text));
          if (answer != std::to_string(key))
            throw EWrongAnswer("the edit of " + std::to_string(key) + " answered " + answer);
        });
        TLoadWrites::TEdited& edited = mine.Writes.Edited[key];
        if (done) {
          edited.Acknowledged = text;
          edited.Unknown.clear();
          ++mine.Edits;
        } else {
          edited.Unknown.push_back(text);
        }
      } else if (insert) {
        const std::string text =
            "n" + run + "-" + std::to_string(id) + "-" + std::to_string(++serial);
        int32_t key = 0;
        done = send([&] {
          const std::string answer =
              connection.Post("editdata.fpsp",
                              table + "&request-id=" + UrlEncode("load-" + text) + edit_text(text));
          auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), key);
          if (ec != std::errc() || end != answer.data() + answer.size())
            throw EWrongAnswer("an insert answered " + answer);
        });
        if (done) {
          mine.Writes.Inserted[text] = key;
          ++mine.Inserts;
        } else {
          mine.Writes.InsertsUnknown.insert(text);
        }
      } else {
        page.clear();
        std::string query = table + "&index-ver=2&type-request=GetData&params=";
        // Distinct keys, so that the answer holds exactly one record for each.
        while (static_cast<int>(page.size()) < std::min<int>(settings.PageKeys, keys.size())) {
          const int32_t key = keys[any_key(random)];
          if (std::find(page.begin(), page.end(), key) != page.end()) continue;
          if (!page.empty()) query += "%2C";
          query += std::to_string(key);
          page.push_back(key);
        }
        done = send([&] {
          const int32_t read = ReadRecords(records, page, connection.Post("getdata.fpsp", query));
          if (read != static_cast<int32_t>(page.size()))
            throw EWrongAnswer(std::to_string(read) + " records for " +
                               std::to_string(page.size()) + " keys");
        });
        if (done) ++mine.Pages;
      }
      if (done)
        (edit     ? mine.EditMs
         : insert ? mine.InsertMs
                  : mine.PageMs)
            .push_back(std::chrono::duration<double, std::milli>(TClock::now() - sent).count());
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < settings.Clients; ++id) threads.emplace_back(client, id);
  for (std::thread& t : threads) t.join();

  TLoadFigures total;
  total.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
  std::vector<double> page_ms, edit_ms, insert_ms;
  for (TClientFigures& f : figures) {
    total.Pages += f.Pages;
    total.Edits += f.Edits;
    total.Inserts += f.Inserts;
    total.Errors += f.Errors;
    for (const auto& [name, n] : f.Failed) total.Failed[name] += n;
    for (const auto& [name, n] : f.Retried) total.Retried[name] += n;
    for (std::string& e : f.ErrorTexts)
      if (total.FirstErrors.size() < kKeptErrors) total.FirstErrors.push_back(std::move(e));
    page_ms.insert(page_ms.end(), f.PageMs.begin(), f.PageMs.end());
    edit_ms.insert(edit_ms.end(), f.EditMs.begin(), f.EditMs.end());
    insert_ms.insert(insert_ms.end(), f.InsertMs.begin(), f.InsertMs.end());
    writes.Edited.insert(f.Writes.Edited.begin(), f.Writes.Edited.end());
    writes.Inserted.insert(f.Writes.Inserted.begin(), f.Writes.Inserted.end());
    writes.InsertsUnknown.insert(f.Writes.InsertsUnknown.begin(), f.Writes.InsertsUnknown.end());
  }
  total.PageP50 = Percentile(page_ms, 0.5);
  total.PageP99 = Percentile(page_ms, 0.99);
  total.EditP50 = Percentile(edit_ms, 0.5);
  total.EditP99 = Percentile(edit_ms, 0.99);
  total.InsertP50 = Percentile(insert_ms, 0.5);
  total.InsertP99 = Percentile(insert_ms, 0.99);
  return total;
}

TLoadCheck CheckAfterLoad(const TTableSnapshot& before, const TTableSnapshot& after,
                          const TLoadWrites& writes, const std::string& field) {
  TLoadCheck check;
  if (before.Fields != after.Fields) {
    check.Differences = "the fields differ\n";
    return check;
  }
  auto column_of = [&](const std::string& name) {
    return static_cast<size_t>(std::find(before.Fields.begin(), before.Fields.end(), name) -
                               before.Fields.begin());
  };
  const size_t column = column_of(field), crc = column_of("crc");
  if (column == before.Fields.size()) {
    check.Differences = "no field " + field + "\n";
    return check;
  }
  int shown = 0;
  auto differ = [&](const std::string& what) {
    if (shown++ < 5) check.Differences += what + "\n";
  };
  // The records the load added, by their text.
  std::map<std::string, std::vector<int32_t>> added;
  for (const auto& [key, texts] : after.Records) {
    if (before.Records.count(key)) continue;
    const std::string& text = texts[column];
    if (writes.Inserted.count(text) || writes.InsertsUnknown.count(text))
      added[text].push_back(key);
    else
      differ("record " + std::to_string(key) + " was added by no insert");
  }
  for (const auto& [text, key] : writes.Inserted) {
    auto it = added.find(text);
    if (it == added.end()) {
      ++check.LostInserts;
      differ("the insert " + text + " (key " + std::to_string(key) + ") is gone");
    } else if (std::find(it->second.begin(), it->second.end(), key) == it->second.end()) {
      differ("the insert " + text + " is not under its key " + std::to_string(key));
    }
  }
  for (const auto& [text, found] : added)
    if (found.size() > 1) {
      ++check.DoubledInserts;
      differ("the insert " + text + " is there " + std::to_string(found.size()) + " times");
    }
  for (const auto& [key, texts] : before.Records) {
    auto it = after.Records.find(key);
    if (it == after.Records.end()) {
      differ("record " + std::to_string(key) + " is gone");
      continue;
    }
    std::vector<std::string> expected = texts, got = it->second;
    if (crc < expected.size() && crc < got.size()) expected[crc] = got[crc];
    if (auto w = writes.Edited.find(key); w != writes.Edited.end()) {
      if (w->second.Acknowledged) expected[column] = *w->second.Acknowledged;
      const std::vector<std::string>& unknown = w->second.Unknown;
      if (column < got.size() &&
          std::find(unknown.begin(), unknown.end(), got[column]) != unknown.end())
        expected[column] = got[column];
    }
    if (got != expected) {
      if (got.size() == expected.size() && column < got.size() && got[column] != expected[column])
        ++check.LostEdits;
      differ("record " + std::to_string(key) + ": " + Win1251ToUtf8(got[column]) + " where " +
             Win1251ToUtf8(expected[column]) + " was expected");
    }
  }
  if (shown > 5) check.Differences += std::to_string(shown - 5) + " more\n";
  return check;
}

}  // namespace morvex::testing
