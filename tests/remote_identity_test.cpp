// Client identity and packed transfers: the user identifier kept in the settings storage, the
// computer identifier's pieces, the packer "MX.Packer", and packed answers read through a
// remote table's call.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/little_endian.h"
#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/packer.h"
#include "morvex/regional.h"
#include "morvex/storage.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "remote/client_identity.h"
#include "remote/packer.h"
#include "support/capture_log.h"
#include "support/failure.h"
#include "support/remote_client.h"
#include "support/remote_protocol.h"
#include "support/scripted_http_server.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::FailureWithClassOf;
using testing::TCaptureLog;
using testing::THttpRequest;
using testing::TLogEntry;
using testing::W;

TComPtr<IPacker> Packer() { return Supports<IPacker>(OskanFactory().CreateByName("Packer")); }

// The settings storage in a folder of the test.
class StorageScope {
 public:
  // The body runs after Folder is built, so File() already has a path. Only the variable is set
  // and no storage.xml is written here, so a test starts with no stored identifier. The variable
  // belongs to the whole process, so two scopes must not overlap.
  StorageScope() { ::setenv("MORVEX_STORAGE_FILE", File().c_str(), 1); }
  // Runs before Folder is destroyed, so the variable does not outlive the folder it points into.
  ~StorageScope() { ::unsetenv("MORVEX_STORAGE_FILE"); }
  std::string File() const { return (Folder.Path() / "storage.xml").string(); }

 private:
  testing::TTempFolder Folder;
};

TEST(UserIdTest, MadeOnceAndKept) {
  StorageScope storage;
  TCaptureLog log;
  TComPtr<IXmlNode> doc = CreateDOMDocument("<def><get-data><uid/></get-data></def>");
  TComPtr<IXmlNode> get_data = NodeOrDie(doc.Get(), "//get-data");
  // The uid element is empty and the storage holds nothing, so this call has to generate an
  // identifier, write it into the document and store it.
  const std::string uid = GetUserId(get_data.Get());
  // The form of a random (version 4) UUID in capitals without braces: the third group starts with
  // 4, the fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(
      uid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << uid;
  EXPECT_EQ(log.Messages(kLogInfo),
            std::vector<std::string>{W(u8"uid отсутствовал, сгенерирован и сохранен новый: \"") +
                                     uid + "\""});
  EXPECT_EQ(NodeAsStr(doc.Get(), "//uid", ""), uid) << "the document holds it now";
  // Emptied so that the check after the second call shows that an identifier already present is
  // returned without another message.
  log.Clear();
  EXPECT_EQ(GetUserId(get_data.Get()), uid);
  EXPECT_TRUE(log.Entries().empty());

  // A definition without one takes the stored one.
  TComPtr<IXmlNode> other = CreateDOMDocument("<get-data/>")->DocumentElement();
  // This node has no uid child, so an equal result can only come from the storage.
  EXPECT_EQ(GetUserId(other.Get()), uid);
  std::string stored;
  ASSERT_TRUE(ReadValueFromStorage("//uid", stored));
  EXPECT_EQ(stored, uid);
  EXPECT_TRUE(log.Entries().empty());

  // Only the 17 characters of "Assertion failure" are compared; the rest of the message is left
  // open.
  EXPECT_EQ(FailureOf([] { GetUserId(nullptr); }).substr(0, 17), "Assertion failure");
}

TEST(ComputerIdTest, Pieces) {
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
      "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz with a very long model name\n"
      "\nprocessor\t: 1\nvendor_id\t: Other\n";
  // The vendor is cut to 10 characters ("GenuineIntel" gives "GenuineInt") and the model name to
  // 48, joined without a separator. The second processor's "Other" does not appear, as the first
  // vendor_id line counts.
  EXPECT_EQ(ProcessorText(cpuinfo),
            "GenuineInt" + std::string("Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz with a"));
  // The length is given because a plain literal would end at the embedded NUL. The 19 characters
  // are the 18 written ones and the literal's closing NUL. The value ends at the first NUL, so
  // "CD" is dropped.
  EXPECT_EQ(ProcessorText(std::string("vendor_id : AB\0CD\n", 19)), "AB");
  EXPECT_EQ(ProcessorText("no such lines"), "");

  // Kept for comparison after the loop: parsing dates in several orders must leave the process's
  // regional settings as they were.
  const TRegionalSettings before = RegionalSettings();
  // "12/01/2006" fixes the order as month first, giving 1 December and not 12 January; a year in
  // front is recognized too, and the two-digit 05 becomes 2005. Unreadable, impossible (month 13)
  // and empty texts all give 30.12.1899 instead of a failure.
  struct TCase {
    const char* Text;
    const char* Date;
  } cases[] = {{"06/15/05", "15.06.2005"},   {"12/01/2006", "01.12.2006"},
               {"2005/06/15", "15.06.2005"}, {"not a date", "30.12.1899"},
               {"13/40/2005", "30.12.1899"}, {"", "30.12.1899"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(DateToStr(ParseBiosDate(c.Text)), c.Date);
  }
  EXPECT_EQ(RegionalSettings().DateSeparator, before.DateSeparator);
  EXPECT_EQ(RegionalSettings().ShortDateFormat, before.ShortDateFormat);

  // The text depends on the machine, so only its stability and its ending, the BIOS date, can be
  // checked.
  const std::string id = GetComputerId();
  EXPECT_EQ(GetComputerId(), id) << "the same text on every call";
  EXPECT_TRUE(id.ends_with(DateToStr(GetBiosDate())));
}

TEST(PackerTest, PacksAndUnpacks) {
  TComPtr<IPacker> packer = Packer();
  ASSERT_TRUE(packer);
  std::string bytes;
  // The pattern repeats every 251 bytes and takes each value from 0 to 250, so NUL and bytes above
  // 127 go through the packer too.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 % 251);
  std::string packed;
  packer->Pack(bytes, packed, 6);
  EXPECT_EQ(packer->ResultText(), u"");
  // Starts non-empty to show that Unpack appends to its output and does not replace it.
  std::string unpacked = "kept:";
  packer->Unpack(packed, unpacked, 0);
  EXPECT_EQ(unpacked, "kept:" + bytes);
  EXPECT_EQ(packer->ResultText(), u"OK");

  // A limit stops the unpacking there, without a failure and without "OK".
  std::string cut;
  packer->Unpack(packed, cut, 1001);
  EXPECT_EQ(cut, bytes.substr(0, 1001));
  // The "OK" of the previous call must be gone: it stands only for a stream unpacked to its end.
  EXPECT_EQ(packer->ResultText(), u"");

  // An empty stream counts as cut short, like half a stream. For bytes that are no zlib stream the
  // comparison stops after the colon, leaving zlib's own wording open.
  struct TCase {
    const char* Name;
    std::string Stream;
    std::string Message;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() / 2),
       W(u8"TPacker.Unpack: поток данных оборван")},
      {"no zlib stream", "not packed at all", W(u8"TPacker.Unpack: ошибка zlib: ")},
      {"empty", "", W(u8"TPacker.Unpack: поток данных оборван")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string out;
    const std::string message = FailureOf([&] { packer->Unpack(c.Stream, out, 0); });
    EXPECT_EQ(message.substr(0, c.Message.size()), c.Message) << Win1251ToUtf8(message);
    EXPECT_EQ(packer->ResultText(), u"");
  }
  EXPECT_EQ(FailureOf([&] { packer->Pack("x", packed, 10); }),
            W(u8"TPacker.Pack: недопустимая степень сжатия 10"));
}

// A packed answer with the given header values over the zlib stream of `payload`.
std::string PackedWith(std::string_view payload, uint32_t crc, uint32_t size) {
  // The header is 12 bytes: the mark, the checksum at offset 4 and the size at offset 8, both
  // little-endian. Pack appends the stream behind it. Neither number is derived from the payload,
  // so a test can make them disagree with it.
  std::string out = "PACK" + std::string(8, '\0');
  StoreLE32(out.data() + 4, crc);
  StoreLE32(out.data() + 8, size);
  Packer()->Pack(payload, out, 6);
  return out;
}

// CRC-32 of the unpacked bytes, which is what a matching header carries.
uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(PackedStreamTest, TheHeaderIsChecked) {
  const std::string bytes(999, 'z');
  const std::string good = PackStream(*Packer(), bytes);
  EXPECT_TRUE(IsPacked(good));
  EXPECT_FALSE(IsPacked("PAC"));
  EXPECT_FALSE(IsPacked("pack" + good.substr(4)));

  TCaptureLog log;
  std::string out;
  UnpackStream(*Packer(), good, out);
  EXPECT_EQ(out, bytes);
  ASSERT_GE(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries().front(),
            (TLogEntry{TLogEntry::TEvent::BeginJob, 252, 0, 100,
                       W(u8"Вычисление контрольной суммы (999 байт) . . .")}));
  EXPECT_EQ(log.Entries().back(), (TLogEntry{TLogEntry::TEvent::EndJob, 252, kLogJobDone, 0,
                                             W(u8"Вычисление контрольной суммы завершено")}));

  // An answer that is not what its header says is bad data (EServerAnswerError); one past the
  // client's bound is refused as such.
  struct TCase {
    const char* Name;
    std::string Stream;
    std::string Message;
    std::string Class = "EServerAnswerError";
  } cases[] = {
      {"wrong checksum", PackedWith(bytes, Crc(bytes) + 1, 999),
       W(u8"Ошибка распаковки. Исходное CRC неравно эталонному")},
      {"wrong size", PackedWith(bytes, Crc(bytes), 1000),
       W(u8"Ошибка распаковки. Исходный размер файла (1000) неравно эталонному (999)")},
      {"more than the header says", PackedWith(std::string(1000000, 'z'), Crc(bytes), 10),
       W(u8"Ошибка распаковки. Исходный размер файла (10) неравно эталонному (11)")},
      {"more than 1 GiB announced", PackedWith(bytes, Crc(bytes), (1u << 30) + 1),
       W(u8"Ошибка распаковки. Заявленный размер (1073741825 байт) больше допустимого"),
       "EMorvexError"},
      {"a header cut short", "PACK\1\2", W(u8"Ошибка распаковки. Упакованный ответ короче")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const testing::TFailure failure =
        FailureWithClassOf([&] { UnpackStream(*Packer(), c.Stream, out); });
    EXPECT_EQ(failure.Message.substr(0, c.Message.size()), c.Message)
        << Win1251ToUtf8(failure.Message);
    EXPECT_EQ(failure.Class, c.Class);
  }
}

TEST(PackedStreamTest, PackedAnswersOfARemoteTable) {
  const std::string fields = testing::FieldDefAnswer({"id", "name"});
  std::string answer;
  testing::TScriptedHttpServer server(
      [&](const THttpRequest&) { return testing::ScriptAnswer(answer); });
  testing::TRemoteDefinition def;
  def.Host = server.Host();
  struct TCase {
    const char* Name;
    std::string Answer;
    std::string Failure;  // the start of the inner failure; empty: none
  } cases[] = {
      {"packed", PackStream(*Packer(), fields), ""},
      {"wrong checksum", PackedWith(fields, Crc(fields) ^ 1, static_cast<uint32_t>(fields.size())),
       W(u8"EServerAnswerError: \"Ошибка распаковки. Исходное CRC неравно эталонному")},
      {"wrong size", PackedWith(fields, Crc(fields), static_cast<uint32_t>(fields.size()) + 1),
       W(u8"EServerAnswerError: \"Ошибка распаковки. Исходный размер файла")},
      {"\"pack\" in lower case is no packed answer",
       "pack" + PackStream(*Packer(), fields).substr(4), W(u8"Текст не является документом XML")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    answer = c.Answer;
    TCaptureLog log;
    TComPtr<IMorvexTable> table = testing::OpenRemoteTable(def);
    const std::string message = FailureOf([&] { table->FieldCount(); });
    if (c.Failure.empty()) {
      EXPECT_EQ(message, "no failure");
      EXPECT_EQ(table->FieldName(1), u"name");
      EXPECT_EQ(log.Entries().back().Text,
                W(u8"Вызов завершен, получено ") + std::to_string(c.Answer.size()) + W(u8" байт"))
          << "the size as received";
    } else {
      EXPECT_NE(message.find(c.Failure), std::string::npos) << Win1251ToUtf8(message);
    }
  }
}

}  // namespace
}  // namespace morvex
