// Faults found by probing the library from outside, as a hostile user would: files that are no
// regular files or are cut shorter while they are read, posts that the file system makes fail,
// hostile definitions and packages, writers that run at once, and a C client calling views in
// every state. Each answer is the system's message (or the sound result), never a crash, a
// hang or a lost update. (The step-by-step failures of a post, a file another writer holds,
// an append beyond 2 GiB and an append under a file size limit are in dbf_table_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/file_replace.h"
#include "morvex/classes.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/logging.h"
#include "morvex/storage.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "server/registry_file.h"
#include "support/capture_log.h"
#include "support/child_process.h"
#include "support/com_client.h"
#include "support/dbf_streets.h"
#include "support/dbf_writer.h"
#include "support/failure.h"
#include "support/open_view.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "tables/dbf_table.h"
#include "views/morvex_factory.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;

using testing::DbfImage;
using testing::DbfStreets;
using testing::FailureOf;
using testing::kStreetsHeaderLength;
using testing::kStreetsRecordLength;
using testing::OpenDbfTable;
using testing::ReadFileBytes;
using testing::Rec;
using testing::RunInChild;
using testing::TDbfLayout;
using testing::TRun;
using testing::WriteFileBytes;

// --- dBASE posts that the file system makes fail -----------------------------------------

std::string Utf8(std::string_view win1251) { return Win1251ToUtf8(win1251); }

std::string OpenFailure(const std::string& file, int err) {
  return Format(u8"%s.%s: Не удалось открыть файл \"%s\": %s"_w,
                {"TDBFTable", "PostChanges", file, SysErrorMessage(err)});
}

std::string WriteFailure(std::string_view what, int err) {
  return "TDBFTable.PostChanges: Windows.WriteFile(" + std::string(what) +
         ") failed: " + SysErrorMessage(err);
}

// Where the records of a file lie.
struct TLayout {
  int64_t HeaderLength;
  int64_t RecordLength;
};
constexpr TLayout kStreets{kStreetsHeaderLength, kStreetsRecordLength};

// The parts of `after` that differ from `before` besides the record `written` (-1: none) and,
// with `count_may_change`, the header's record count; "" when there are none. Records are
// compared wherever either file holds bytes of them; the bytes behind the last whole record
// (the end-of-file mark) are not.
std::string OtherChanges(const TLayout& layout, const std::string& before, const std::string& after,
                         int32_t written, bool count_may_change) {
  std::string changes;
  std::string header_before = before.substr(0, layout.HeaderLength);
  std::string header_after = after.substr(0, layout.HeaderLength);
  if (count_may_change) {
    header_before.replace(4, 4, 4, '\0');
    if (header_after.size() >= 8) header_after.replace(4, 4, 4, '\0');
  }
  if (header_before != header_after) changes += "header ";
  const int64_t longest = static_cast<int64_t>(std::max(before.size(), after.size()));
  for (int32_t i = 0; layout.HeaderLength + (i + 1) * layout.RecordLength <= longest; ++i) {
    if (i == written) continue;
    const size_t at = layout.HeaderLength + i * layout.RecordLength;
    auto record = [&](const std::string& bytes) {
      return at < bytes.size() ? bytes.substr(at, layout.RecordLength) : std::string();
    };
    if (record(before) != record(after)) changes += "record " + std::to_string(i) + " ";
  }
  return changes;
}

// What a post in a child reports: its failure (or "no failure") and the record in edit.
std::string PostReport(TDBFTable& table) {
  const std::string failure = FailureOf([&] { table.PostChanges(); });
  return failure + "|" + std::to_string(table.CurEditRecIdx());
}

// What `body` returns when run in a child that SIGALRM ends after ten seconds: a body that
// would wait for ever fails its row instead of stopping the test.
std::string WithinTenSeconds(const std::function<std::string()>& body) {
  return RunInChild([&] {
    ::alarm(10);
    return body();
  });
}

class FaultsTest : public ::testing::Test {
 protected:
  std::string WriteStreets(std::string_view name) {
    return folder.Write(name, DbfImage(DbfStreets())).string();
  }
  std::string Write(std::string_view name, std::string_view bytes) {
    return folder.Write(name, bytes).string();
  }
  // A FIFO that nobody writes: opening it for reading in the usual way waits for ever.
  std::string Fifo(std::string_view name) {
    const std::string path = (folder.Path() / name).string();
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path;
  }
  TRun Mxview(const std::vector<std::string>& args, const testing::TRunOptions& options = {}) {
    return testing::RunProgram(MXVIEW_PATH, args, folder.Path(), options);
  }

  testing::TTempFolder folder;
};

TEST_F(FaultsTest, AFileMadeReadOnlyAfterInitFailsAnInPlacePost) {
  const std::string file = WriteStreets("readonly.dbf");
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  table->EditRec(2);
  table->SetFieldValue(1, "changed");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  const std::string before = ReadFileBytes(file);
  // Root writes any file, so the post runs as an ordinary user.
  const std::string report = RunInChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("cannot drop privileges");
    return PostReport(*table);
  });
  EXPECT_EQ(Utf8(report), Utf8(OpenFailure(file, EACCES) + "|2"));
  EXPECT_EQ(ReadFileBytes(file), before);
}

TEST_F(FaultsTest, AReadOnlyFileSystemFailsEveryPost) {
  for (int32_t rec : {1, int32_t{mxEditRecNew}}) {
    SCOPED_TRACE(rec);
    const std::string mount_point = (folder.Path() / ("ro" + std::to_string(rec))).string();
    std::filesystem::create_directories(mount_point);
    const std::string file = mount_point + "/streets.dbf";
    const std::string report = RunInChild([&] {
      std::string why;
      if (!testing::EnterPrivateMountNamespace(why) ||
          ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        return "skip: " + (why.empty() ? std::string(std::strerror(errno)) : why);
      WriteFileBytes(file, DbfImage(DbfStreets()));
      const std::string before = ReadFileBytes(file);
      TComPtr<TDBFTable> table = OpenDbfTable(file);
      table->EditRec(rec);
      table->SetFieldValue(1, "changed");
      if (::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string("skip: remount read-only: ") + std::strerror(errno);
      const std::string report = PostReport(*table);
      return report + (ReadFileBytes(file) == before ? "" : "|file changed");
    });
    if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(Utf8(report), Utf8(OpenFailure(file, EROFS) + "|" + std::to_string(rec)));
  }
}

TEST_F(FaultsTest, ADeletedFileFailsThePostAndIsNotMadeAgain) {
  for (int32_t rec : {2, int32_t{mxEditRecNew}}) {
    SCOPED_TRACE(rec);
    const std::string file = WriteStreets("deleted.dbf");
    const std::string bytes = ReadFileBytes(file);
    TComPtr<TDBFTable> table = OpenDbfTable(file);
    table->EditRec(rec);
    table->SetFieldValue(1, "kept");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_EQ(Utf8(PostReport(*table)),
              Utf8(OpenFailure(file, ENOENT) + "|" + std::to_string(rec)));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The mapping still holds the deleted file's records.
    std::string street;
    EXPECT_TRUE(table->GetFieldValue(3, 1, vtString, &street));
    EXPECT_EQ(street, u8"Садовая"_w);

    // Once the file is back, the record still in edit is posted.
    WriteFileBytes(file, bytes);
    const int32_t posted = table->PostChanges();
    EXPECT_EQ(posted, rec == mxEditRecNew ? 4 : rec);
    EXPECT_EQ(OtherChanges(kStreets, bytes, ReadFileBytes(file), posted, rec == mxEditRecNew), "");
  }
}

// A file cut shorter after Init: a post that would write behind the new end would leave the
// records in between as a run of zero bytes, so it fails and writes nothing; a record the file
// still holds is written in place.
TEST_F(FaultsTest, AFileCutShorterTakesOnlyPostsOfRecordsItStillHolds) {
  const int64_t two_records = kStreetsHeaderLength + 2 * kStreetsRecordLength;
  const std::string cut_file = (folder.Path() / "cut.dbf").string();
  const struct {
    const char* name;
    int32_t rec;
    int64_t cut_to;
    std::string failure;  // empty: the post succeeds
  } rows[] = {
      {"in place, held", 1, two_records, ""},
      {"in place, cut away", 3, two_records,
       Format(u8"%s.%s: запись %d лежит за концом файла \"%s\" (%d)"_w,
              {"TDBFTable", "PostChanges", 3, cut_file, static_cast<int>(two_records)})},
      {"in place, cut inside", 1, two_records - 5,
       Format(u8"%s.%s: запись %d лежит за концом файла \"%s\" (%d)"_w,
              {"TDBFTable", "PostChanges", 1, cut_file, static_cast<int>(two_records - 5)})},
      {"append, counted records cut away", mxEditRecNew, two_records,
       Format(u8"%s.%s: в файле \"%s\" (%d байт) нет всех %d записей, которые насчитывает его "
              u8"заголовок"_w,
              {"TDBFTable", "PostChanges", cut_file, static_cast<int>(two_records), 4})},
      {"append, header cut inside", mxEditRecNew, 20,
       Format(u8"%s.%s: в файле \"%s\" (%d байт) нет всех %d записей, которые насчитывает его "
              u8"заголовок"_w,
              {"TDBFTable", "PostChanges", cut_file, 20, 4})},
      {"append, record count cut away", mxEditRecNew, 4,
       "TDBFTable.PostChanges: : dbf_header.RecordCount < FRecordCount"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = WriteStreets("cut.dbf");
    TComPtr<TDBFTable> table = OpenDbfTable(file);
    table->EditRec(row.rec);
    table->SetFieldValue(1, "posted");
    ASSERT_EQ(::truncate(file.c_str(), row.cut_to), 0);
    const std::string before = ReadFileBytes(file);
    if (row.failure.empty()) {
      EXPECT_EQ(table->PostChanges(), row.rec);
      const std::string after = ReadFileBytes(file);
      EXPECT_EQ(after.size(), before.size());
      EXPECT_EQ(OtherChanges(kStreets, before, after, row.rec, false), "");
      EXPECT_EQ(after.substr(kStreetsHeaderLength + row.rec * kStreetsRecordLength + 1, 10),
                "    posted");
    } else {
      EXPECT_EQ(Utf8(FailureOf([&] { table->PostChanges(); })), Utf8(row.failure));
      EXPECT_EQ(table->CurEditRecIdx(), row.rec);
      EXPECT_EQ(ReadFileBytes(file), before);
    }
  }
}

// A full file system: appends need room and fail with the system's message, the record
// staying in edit; posts in place need none. Each row fills the file system behind a file
// whose last page has just no room for the record, or for its end-of-file mark.
TEST_F(FaultsTest, AFullDiskFailsAnAppendButNoPostInPlace) {
  if (::sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the rows are laid out for 4 KiB pages";
  const struct {
    const char* name;
    std::vector<uint8_t> lengths;  // of the fields
    size_t records;
    std::string failure;
    size_t written;  // bytes of the record in the file, under the old header count
  } rows[] = {
      // 289 + 2 * 1903 + 1 = 4096: the record's first byte replaces the end-of-file mark, the
      // rest needs a page.
      {"no room for the record",
       {255, 255, 255, 255, 255, 255, 255, 117},
       2,
       WriteFailure("1903", ENOSPC),
       1},
      // 161 + 4 * 787 + 1 = 3310: the record ends the page, its end-of-file mark needs another.
      {"no room for the mark",
       {255, 255, 255, 21},
       4,
       WriteFailure("DbfFileTerminator", ENOSPC),
       787},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mount_point = (folder.Path() / "full").string();
    std::filesystem::create_directories(mount_point);
    TDbfLayout description;
    for (size_t i = 0; i < row.lengths.size(); ++i)
      description.Fields.push_back({"F" + std::to_string(i), 'C', row.lengths[i]});
    description.Records.assign(row.records, {"old"});
    const TLayout layout{32 + 32 * static_cast<int64_t>(row.lengths.size()) + 1,
                         1 + std::accumulate(row.lengths.begin(), row.lengths.end(), int64_t{0})};
    const std::string report = RunInChild([&] {
      std::string why;
      if (!testing::EnterPrivateMountNamespace(why) ||
          ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        return "skip: " + (why.empty() ? std::string(std::strerror(errno)) : why);
      const std::string file = mount_point + "/full.dbf";
      WriteFileBytes(file, DbfImage(description));
      const std::string before = ReadFileBytes(file);
      const std::string filler = mount_point + "/filler";
      {
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
      }
      TComPtr<TDBFTable> table = OpenDbfTable(file);
      table->EditRec(0);
      table->SetFieldValue(1, "in place");
      std::string report = "in place: " + PostReport(*table) + "\n";
      const std::string in_place = ReadFileBytes(file);
      table->EditRec(mxEditRecNew);
      table->SetFieldValue(1, "new");
      report += "append: " + PostReport(*table) + "\n";
      const std::string after = ReadFileBytes(file);
      report += "count: " + std::to_string(static_cast<uint8_t>(after[4])) + "\n";
      report += "others: " +
                OtherChanges(layout, in_place, after, static_cast<int32_t>(row.records), false) +
                "\n";
      // The part of the record that made it into the file, from its flag byte on (where the
      // end-of-file mark was), as the record in edit holds it: the value right-aligned.
      const std::string written = after.substr(before.size() - 1);
      std::string record = " " + std::string(row.lengths[0] - 3, ' ') + "new";
      record.resize(written.size(), ' ');
      report += "written: " + std::to_string(written.size()) +
                (written == record ? " bytes of the record" : " other bytes") + "\n";
      // With room again, the record still in edit goes where the header's count says.
      ::unlink(filler.c_str());
      report += "again: " + std::to_string(table->PostChanges()) + " " +
                OtherChanges(layout, in_place, ReadFileBytes(file),
                             static_cast<int32_t>(row.records), true);
      return report;
    });
    if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
    const std::string records = std::to_string(row.records);
    EXPECT_EQ(report, "in place: no failure|-1\nappend: " + row.failure + "|-2\ncount: " + records +
                          "\nothers: \nwritten: " + std::to_string(row.written) +
                          " bytes of the record\nagain: " + records + " ");
  }
}

TEST_F(FaultsTest, AFileWhoseSizeCannotBeTakenIsNotWritten) {
  const std::string file = WriteStreets("nosize.dbf");
  const std::string before = ReadFileBytes(file);
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  class TNoSize final : public IPostFile {
   public:
    explicit TNoSize(std::unique_ptr<IPostFile> file) : FFile(std::move(file)) {}
    int Size(int64_t&) override { return EIO; }
    int Seek(int64_t position) override { return FFile->Seek(position); }
    int Read(void* buffer, size_t len, size_t& done) override {
      return FFile->Read(buffer, len, done);
    }
    int Write(const void* buffer, size_t len) override { return FFile->Write(buffer, len); }

   private:
    std::unique_ptr<IPostFile> FFile;
  };
  table->SetPostFileOpener([](const std::string& name, int& err) -> std::unique_ptr<IPostFile> {
    std::unique_ptr<IPostFile> file = OpenPostFile(name, err);
    return file ? std::make_unique<TNoSize>(std::move(file)) : nullptr;
  });
  for (int32_t rec : {0, int32_t{mxEditRecNew}}) {
    SCOPED_TRACE(rec);
    table->EditRec(rec);
    EXPECT_EQ(PostReport(*table), "TDBFTable.PostChanges: Windows.GetFileSize failed: " +
                                      SysErrorMessage(EIO) + "|" + std::to_string(rec));
    EXPECT_EQ(ReadFileBytes(file), before);
  }
}

// A limit on the file size stops writes at and behind it, also inside the file: a record that
// lies there cannot be posted in place.
TEST_F(FaultsTest, AFileSizeLimitFailsPostsOfRecordsBehindIt) {
  const std::string file = WriteStreets("limit.dbf");
  const std::string before = ReadFileBytes(file);
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  const std::string report = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(kStreetsHeaderLength + 3 * kStreetsRecordLength);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    table->EditRec(3);
    table->SetFieldValue(1, "behind");
    std::string report =
        PostReport(*table) + "|" + OtherChanges(kStreets, before, ReadFileBytes(file), -1, false);
    table->EditRec(1);
    table->SetFieldValue(1, "before");
    return report + "\n" + PostReport(*table) + "|" +
           OtherChanges(kStreets, before, ReadFileBytes(file), 1, false);
  });
  EXPECT_EQ(report, WriteFailure("31", EFBIG) + "|3|\nno failure|-1|");
}

// --- mxview and what the system does to it ------------------------------------------------

class MxviewFaultsTest : public FaultsTest {
 protected:
  void SetUp() override {
    dbf = WriteStreets("streets.dbf");
    view = Write(
        "view.xml",
        R"(<morvex class="MX.Morvex" can-add-rec="1"><table class="MX.DBFTable" file="streets.dbf"/></morvex>)");
  }
  std::string dbf;
  std::string view;
};

// An append past the file size limit fails with the system's text and exit status 1; the
// program is not killed by SIGXFSZ, and the file keeps its bytes.
TEST_F(MxviewFaultsTest, AnAppendPastTheFileSizeLimitFailsWithAMessage) {
  const std::string before = ReadFileBytes(dbf);
  testing::TRunOptions options;
  // Behind the last record: even the record's first byte, which would replace the end-of-file
  // mark, lies past the limit.
  options.FileSizeLimit = before.size() - 1;
  TRun run = Mxview({"--new", "--set", "street=new", view}, options);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err, "mxview: " + Utf8(WriteFailure("31", EFBIG)) + "\n");
  EXPECT_EQ(ReadFileBytes(dbf), before);
}

// A file cut shorter while mxview prints it: the fault on the mapping becomes the message that
// the file was cut while it was read, and exit status 1.
TEST_F(MxviewFaultsTest, AFileCutShorterWhileItIsPrintedEndsWithAMessage) {
  TDbfLayout layout = DbfStreets();
  layout.Records.assign(20000, {"Street of a long name", "12", "1500.50", "20240115"});
  WriteFileBytes(dbf, DbfImage(layout));
  testing::TRunningProgram program(
      MXVIEW_PATH, {"--format", "csv", "--fields", "street,house,amount", view}, folder.Path());
  // Stopped in a write, with most of the file still to read.
  ASSERT_TRUE(program.WaitUntilStalled());
  ASSERT_EQ(::truncate(dbf.c_str(), kStreetsHeaderLength), 0);
  TRun run = program.Finish();
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err, "mxview: Файл \"" + dbf + "\" стал короче, пока его читали\n");
}

// A process killed between writing an appended record and raising the header's count leaves a
// record the header does not count: appends then refuse to guess, and --repair-count (under the
// post's lock) sets the count to the file's whole records, after which they go on.
TEST_F(MxviewFaultsTest, RepairCountMendsTheHeaderOfAnInterruptedAppend) {
  std::string bytes = ReadFileBytes(dbf);
  bytes[4] = 3;  // four records, of which the header counts three
  WriteFileBytes(dbf, bytes);
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } steps[] = {
      {{"--new", "--set", "street=lost", view},
       1,
       "",
       "mxview: TDBFTable.PostChanges: : dbf_header.RecordCount < FRecordCount\n"},
      {{"--repair-count", view}, 0, "4\n", ""},
      {{"--repair-count", view}, 0, "4\n", ""},
      {{"--new", "--set", "street=appended", view}, 0, "4\n", ""},
      {{"--count", view}, 0, "5\n", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.front());
    TRun run = Mxview(step.args);
    EXPECT_EQ(run.Code, step.code);
    EXPECT_EQ(run.Out, step.out);
    EXPECT_EQ(run.Err, step.err);
  }
  EXPECT_EQ(ReadFileBytes(dbf)[4], 5);

  // Another writer holds the file: the repair waits for nothing and changes nothing.
  const int fd = ::open(dbf.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  TRun run = Mxview({"--repair-count", view});
  ::close(fd);
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err,
            "mxview: " +
                Utf8(Format(u8"TDBFTable.RepairRecordCount: Не удалось открыть файл \"%s\": %s"_w,
                            {dbf, SysErrorMessage(EWOULDBLOCK)})) +
                "\n");

  // A view that reads no dBASE file has nothing to repair; the option goes alone.
  const std::string xml =
      Write("xml.xml", R"(<morvex class="MX.Morvex"><table class="MX.XMLTable"/></morvex>)");
  run = Mxview({"--repair-count", xml});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err, "mxview: Представление не читает файл dBASE\n");
  EXPECT_EQ(Mxview({"--repair-count", "--count", view}).Code, 2);
}

// --- Files that are no regular files ------------------------------------------------------

// A FIFO (or a device) in place of a file the library reads is refused at once with one
// message: no open waits for a writer, no read runs on for ever.
TEST_F(FaultsTest, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
  const std::string fifo = Fifo("fifo");
  const std::string refused =
      Format(u8"Не могу открыть файл \"%s\": не является обычным файлом"_w, {fifo});
  const std::string dev_zero =
      std::string(u8"Не могу открыть файл \"/dev/zero\": не является обычным файлом"_w);
  const std::string dbf = WriteStreets("streets.dbf");
  Fifo("streets.dbf.1.idx");
  const std::string plain = Write(
      "plain.xml",
      R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/></morvex>)");
  // A sparse file one byte larger than a definition may be.
  const std::string huge = Write("huge.xml", "");
  ASSERT_EQ(::truncate(huge.c_str(), kMaxDefinitionFileSize + 1), 0);
  auto mxview_error = [&](std::vector<std::string> args) {
    return [this, args] {
      testing::TRunOptions options;
      options.TimeLimit = 10;
      TRun run = Mxview(args, options);
      return std::to_string(run.Code) + " " + Utf8ToWin1251(run.Err);
    };
  };
  const struct {
    const char* name;
    std::function<std::string()> open;
    std::string expected;  // Windows-1251
  } rows[] = {
      {"dBASE file", [&] { return FailureOf([&] { OpenDbfTable(fifo); }); }, refused},
      {"definition", [&] { return FailureOf([&] { LoadDOMDocument(fifo); }); }, refused},
      {"settings storage",
       [&] {
         ::setenv("MORVEX_STORAGE_FILE", fifo.c_str(), 1);
         std::string value;
         return FailureOf([&] { ReadValueFromStorage("//uid", value); });
       },
       refused},
      {"registry file", [&] { return FailureOf([&] { server::TRegistryFile registry(fifo); }); },
       Format(u8"Не могу прочитать файл регистрации \"%s\": не является обычным файлом"_w, {fifo})},
      {"registry file of the client helper",
       [&] {
         ::setenv("MORVEX_REGISTRY_FILE", fifo.c_str(), 1);
         char value[64];
         return std::to_string(MorvexQueryRegistry("CLSID", value, sizeof value));
       },
       std::to_string(REGDB_E_READREGDB)},
      {"limit index file: the view opens without it",
       [&] {
         testing::TCaptureLog log;
         TComPtr<IMorvex> mx = testing::OpenView(Format(
             R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="%s" revision="1"/></morvex>)",
             {dbf}));
         return std::to_string(mx->RecordCount()) + " " + log.Entries().back().Text;
       },
       "4 " + Format(u8"\"%s\" возникла ошибка: \"%s\""_w,
                     {dbf + ".1.idx",
                      Format(u8"Не могу открыть файл \"%s\": не является обычным файлом"_w,
                             {dbf + ".1.idx"})})},
      {"mxview FIFO", mxview_error({fifo}), "1 mxview: " + refused + "\n"},
      {"mxview /dev/zero", mxview_error({"/dev/zero"}), "1 mxview: " + dev_zero + "\n"},
      {"mxview --registry /dev/zero", mxview_error({"--registry", "/dev/zero", plain}),
       "1 mxview: " + dev_zero + "\n"},
      {"mxview definition over 64 MiB", mxview_error({huge}),
       "1 mxview: " + Format(u8"Файл \"%s\" слишком велик (%d байт)"_w, {huge, 67108865}) + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8(WithinTenSeconds(row.open)), Utf8(row.expected));
  }
}

// --- Definitions and views ------------------------------------------------------------------

// Views of a registry that stand on themselves, in a circle, or name themselves as their
// dictionary: Find refuses the view that is already being opened, names the circle, and
// leaves every entry unopened, so that the next Find answers the same.
TEST_F(FaultsTest, ARegistryCycleFailsWithAMessageThatNamesIt) {
  const std::string dbf = WriteStreets("streets.dbf");
  const struct {
    const char* name;
    std::vector<std::pair<std::u16string, std::string>> views;
    std::string cycle;
  } rows[] = {
      {"based on itself",
       {{u"self", R"(<morvex class="MX.Morvex" based-on="self"/>)"}},
       "self -> self"},
      {"a circle of two",
       {{u"one", R"(<morvex class="MX.Morvex" based-on="two"/>)"},
        {u"two", R"(<morvex class="MX.Morvex" based-on="one"/>)"}},
       "one -> two -> one"},
      {"a table over a circle",
       {{u"outer", Format(R"(<morvex class="MX.Morvex" based-on="outer"><based-on>)"
                          R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="%s"/>)"
                          R"(</morvex></based-on></morvex>)",
                          {dbf})}},
       "outer -> outer"},
      {"its own dictionary",
       {{u"dic",
         Format(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="%s"/>)"
                R"(<calc-fields><field class="MX.DicCalcField" name="x" source="house" )"
                R"(dic="dic" key-field="house" value-field="street"/></calc-fields></morvex>)",
                {dbf})}},
       "dic -> dic"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string report = WithinTenSeconds([&] {
      TComPtr<IMorvexFactory> registry = MorvexFactory();
      for (const auto& [name, definition] : row.views)
        registry->AddMXXmlDef(name, CreateDOMDocument(definition)->DocumentElement().Get(), false);
      const std::u16string& first = row.views.front().first;
      TComPtr<IInterface> mx;
      std::string report = FailureOf([&] { registry->Find(first, mx); });
      report += "|" + FailureOf([&] { registry->Find(first, mx); });
      for (const auto& view : row.views) report += registry->IsOpenMX(view.first) ? "|open" : "|-";
      return report;
    });
    const std::string failure = Format(
        u8"TMorvexFactory.Find: представления ссылаются друг на друга по кругу: %s"_w, {row.cycle});
    std::string expected = failure + "|" + failure;
    for (size_t i = 0; i < row.views.size(); ++i) expected += "|-";
    EXPECT_EQ(Utf8(report), Utf8(expected));
  }

  // mxview says the same and exits with 1.
  Write("views.xml",
        R"(<views><view name="self"><morvex class="MX.Morvex" based-on="self"/></view></views>)");
  const std::string on_self =
      Write("on_self.xml", R"(<morvex class="MX.Morvex" based-on="self"/>)");
  TRun run = Mxview({"--registry", (folder.Path() / "views.xml").string(), on_self});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err,
            "mxview: TMorvexFactory.Find: представления ссылаются друг на друга по кругу: self -> "
            "self\n");
}

// Identifiers carry their view's level in one byte: a chain of 255 views reads through, a view
// over the 255th fails to open with a message instead of wrapping the level.
TEST_F(FaultsTest, AChainOfViewsEndsAtLevel255) {
  const std::string dbf = WriteStreets("streets.dbf");
  TComPtr<IMorvexFactory> registry = MorvexFactory();
  auto name = [](int level) { return u"level" + Win1251ToWide(std::to_string(level)); };
  registry->AddMXXmlDef(
      name(1),
      CreateDOMDocument(Format(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" )"
                               R"(file="%s"/></morvex>)",
                               {dbf}))
          ->DocumentElement()
          .Get(),
      false);
  for (int level = 2; level <= 256; ++level)
    registry->AddMXXmlDef(name(level),
                          CreateDOMDocument(Format(R"(<morvex class="MX.Morvex" based-on="%s"/>)",
                                                   {WideToWin1251(name(level - 1))}))
                              ->DocumentElement()
                              .Get(),
                          false);
  TComPtr<IInterface> top;
  ASSERT_TRUE(registry->Find(name(255), top));
  TComPtr<IMorvex> mx = Supports<IMorvex>(top);
  EXPECT_EQ(mx->Level(), 255);
  EXPECT_EQ(VarToStr(mx->FieldValue(mx->RecIdByIdx(3), mx->FieldIdByName(u"street"))),
            u8"Садовая"_w);
  EXPECT_EQ(Utf8(FailureOf([&] { registry->Find(name(256), top); })),
            Utf8(u8"Цепочка представлений глубже 255 уровней"_w));
  EXPECT_FALSE(registry->IsOpenMX(name(256)));
  for (int level = 1; level <= 256; ++level) registry->UnRegisterMX(name(level));
}

// A document whose entities expand past the bound (16 MiB in all, or ten times the document's
// own size) is refused while it is parsed, whether its references stand in an attribute, in
// element text or in one another; a definition's own entities within the bound still work.
TEST_F(FaultsTest, EntitiesThatExpandPastTheBoundAreRefused) {
  WriteStreets("streets.dbf");
  const std::string long_value(20000, 'x');
  std::string refs;
  for (int i = 0; i < 20000; ++i) refs += "&e;";
  const std::string dtd = "<!DOCTYPE morvex [<!ENTITY e \"" + long_value + "\">]>\n";
  std::string laughs = "<!DOCTYPE morvex [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>\n";
  const std::string table = R"(<table class="MX.DBFTable" file="streets.dbf"/>)";
  const struct {
    const char* name;
    std::string definition;
  } rows[] = {
      {"in an attribute",
       dtd + R"(<morvex class="MX.Morvex" can-add-rec=")" + refs + R"(">)" + table + "</morvex>"},
      {"in element text", dtd + R"(<morvex class="MX.Morvex">)" + table + "<calc-fields>" + refs +
                              "</calc-fields></morvex>"},
      {"nested", laughs + R"(<morvex class="MX.Morvex" can-add-rec="&l9;">)" + table + "</morvex>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = Write("bomb.xml", row.definition);
    const std::string report =
        WithinTenSeconds([&] { return FailureOf([&] { LoadDOMDocument(file); }); });
    const std::string start = Format(u8"Файл \"%s\" не является документом XML: строка "_w, {file});
    EXPECT_EQ(Utf8(report.substr(0, start.size())), Utf8(start));
    EXPECT_NE(report.find(u8"сущности раскрываются в текст длиннее допустимого"_w),
              std::string::npos)
        << Utf8(report);
    // A text given to the library, as --lim or a marks text, is parsed alike.
    EXPECT_NE(WithinTenSeconds([&] {
                return FailureOf([&] { CreateDOMDocument(row.definition); });
              }).find(u8"сущности раскрываются в текст длиннее допустимого"_w),
              std::string::npos);
  }

  // The data file of an XML table's dictionary is an XML document too.
  Write("dic.tar.d/data.xml",
        dtd + "<dictionary><fields><field name=\"a\"/></fields><records><record a=\"" + refs +
            "\"/></records></dictionary>");
  const std::string report = WithinTenSeconds([&] {
    return FailureOf([&] {
      testing::OpenView(Format(
          R"(<morvex class="MX.Morvex"><table class="MX.XMLTable"><dic xml-file="data.xml">%s</dic></table></morvex>)",
          {(folder.Path() / "dic.tar").string()}));
    });
  });
  EXPECT_NE(report.find(u8"сущности раскрываются в текст длиннее допустимого"_w), std::string::npos)
      << Utf8(report);

  // Entities within the bound are what they always were.
  const std::string own = Write(
      "own.xml",
      R"(<!DOCTYPE morvex [<!ENTITY f "streets.dbf">]><morvex class="MX.Morvex"><table class="MX.DBFTable" file="&f;"/></morvex>)");
  TRun run = Mxview({"--count", own});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "4\n");
  // A short document may name a longer text many times, as long as the whole stays small.
  std::string named = "<!DOCTYPE d [<!ENTITY t \"" + std::string(1000, 'y') + "\">]><d>";
  for (int i = 0; i < 50; ++i) named += "<v>&t;</v>";
  EXPECT_NO_THROW(CreateDOMDocument(named + "</d>"));
}

// A definition that a message quotes shows its credentials, the proxy password and the session
// number, as "***": on the host's screen (mxview) and in the failure a program catches alike.
TEST_F(FaultsTest, AQuotedDefinitionHidesItsPasswordAndItsSid) {
  const std::string secrets =
      "<proxy enabled=\"0\"><host>p</host><login>user</login><password>Pw-4711</password>"
      "</proxy><packer class=\"MX.Packer\"/><aaa enabled=\"0\"><login>ivan</login>"
      "<sid>987654</sid></aaa>";
  const struct {
    const char* name;
    std::string get_data;  // the children of "get-data" besides the secrets
    std::string view;      // further children of the view
    const char8_t* says;
  } rows[] = {
      {"a value that is no number",
       "<host>http://127.0.0.1:9</host><cgi-bin>c</cgi-bin><fetch-count>x</fetch-count>", "",
       u8"не является целым числом"},
      {"a required element missing", "<host>http://127.0.0.1:9</host>", "",
       u8"Не найден узел \"cgi-bin\""},
      {"an unknown tag of the view", "<host>http://127.0.0.1:9</host><cgi-bin>c</cgi-bin>",
       "<bogus/>", u8"Неизвестный тег \"bogus\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string definition =
        "<morvex class=\"MX.Morvex\"><table class=\"MX.RemoteTable\"><table-name>t</table-name>"
        "<get-data>" +
        row.get_data + secrets + "</get-data></table>" + row.view + "</morvex>";
    const std::string failure = FailureOf([&] { testing::OpenView(definition); });
    TRun run = Mxview({"--count", Write("remote.xml", definition)});
    EXPECT_EQ(run.Code, 1);
    for (const std::string& shown : {Utf8(failure), run.Err}) {
      EXPECT_NE(shown.find(reinterpret_cast<const char*>(row.says)), std::string::npos) << shown;
      EXPECT_NE(shown.find("<password>***</password>"), std::string::npos) << shown;
      EXPECT_NE(shown.find("<sid>***</sid>"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("Pw-4711"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("987654"), std::string::npos) << shown;
    }
  }
}

// A view whose table reads another view (an inline base and "based-on" together): its records
// have the "ruid" and "rec_time" of the source view's records, and an edit of one of them
// prints its "ruid" as over any table.
TEST_F(FaultsTest, AViewOverAnotherViewHasItsRuidAndRecTime) {
  const std::string dbf = WriteStreets("streets.dbf");
  const std::string registry = Write(
      "views.xml",
      R"(<views><view name="streets"><morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/></morvex></view>)"
      R"(<view name="kinds"><morvex class="MX.Morvex"><table class="MX.XMLTable"><fields><field name="kind"/></fields>)"
      R"(<records><record kind="a"/><record kind="b"/></records></table></morvex></view></views>)");
  auto adapter = [&](std::string_view source) {
    return Format(
        R"(<morvex class="MX.Morvex" based-on="%s"><based-on><morvex class="MX.Morvex">)"
        R"(<table class="MX.XMLTable"><fields><field name="street"/></fields>)"
        R"(<records><record street="Inline"/></records></table></morvex></based-on></morvex>)",
        {source});
  };
  const std::string view = Write("adapter.xml", adapter("streets"));
  TRun run = Mxview({"--registry", registry, "--ruid", "--fields", "street", view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "ruid,street\n0,Inline\n0,Ленина\n1,Мира\n2,Main\n3,Садовая\n");

  // Position 2 is the table's second record: the dBASE file's record 1.
  run = Mxview({"--registry", registry, "--rec", "2", "--set", "house=55", view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "1\n");
  EXPECT_EQ(ReadFileBytes(dbf).substr(kStreetsHeaderLength + kStreetsRecordLength + 11, 4), "  55");

  // "rec_time" of an XML table's record, read through the adapter.
  const std::string report = RunInChild([&] {
    TComPtr<IXmlNode> views = LoadDOMDocument(registry)->DocumentElement();
    for (const TComPtr<IXmlNode>& v : views->SelectNodes("view"))
      MorvexFactory()->AddMXXmlDef(Win1251ToWide(NodeAsStrOrDie(v.Get(), "@name")),
                                   NodeOrDie(v.Get(), "*").Get(), false);
    TComPtr<IMorvex> mx = testing::OpenView(adapter("kinds"));
    TComPtr<IMorvex> source = FindRegisteredMorvex(u"kinds");
    std::string outer, inner;
    mx->GetFieldValue(mx->RecIdByIdx(2), mxfRecTime, vtString, &outer);
    source->GetFieldValue(source->RecIdByIdx(1), mxfRecTime, vtString, &inner);
    return outer.empty()    ? std::string("no rec_time")
           : outer == inner ? "same"
                            : outer + " " + inner;
  });
  EXPECT_EQ(Utf8(report), "same");
}

// Marking a record that the view's own limits leave out, then showing only the marked records:
// the message says which record the view does not list. An empty marks text says what is
// wrong too; neither is an assertion failure.
TEST_F(FaultsTest, MarksTheViewDoesNotListFailWithAMessage) {
  WriteStreets("streets.dbf");
  const std::string view = Write(
      "limited.xml", R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/>)"
                     R"(<lim><limit class="MX.IntLimit" field="house" min="10"/></lim></morvex>)");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } rows[] = {
      {{"--marks", "<marked><ruid>2</ruid><ruid>1</ruid></marked>", "--only-marked"},
       1,
       "",
       "mxview: TMorvex.Set_ShowOnlyMarked: отмеченной записи (ruid 1) нет в списке записей "
       "представления\n"},
      {{"--marks", "<marked><ruid>2</ruid></marked>", "--only-marked", "--fields", "house"},
       0,
       "house\n100\n",
       ""},
      {{"--marks", ""}, 1, "", "mxview: TMorvex.SetAllMarks: текст отметок пуст\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front() + " " + row.args[1]);
    std::vector<std::string> args = row.args;
    args.push_back(view);
    TRun run = Mxview(args);
    EXPECT_EQ(run.Code, row.code);
    EXPECT_EQ(run.Out, row.out);
    EXPECT_EQ(run.Err, row.err);
  }
}

// Blanks around the field names of --fields, --set and --find do not count.
TEST_F(FaultsTest, BlanksAroundFieldNamesOfMxviewOptionsAreIgnored) {
  const std::string dbf = WriteStreets("streets.dbf");
  const std::string view = Write(
      "plain.xml",
      R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/></morvex>)");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"--fields", " street , house ", "--head", "1"}, "street,house\nЛенина,12\n"},
      {{"--find", " house =100"}, "2\n"},
      {{"--rec", "3", "--set", " house =8"}, "3\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    std::vector<std::string> args = row.args;
    args.push_back(view);
    TRun run = Mxview(args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, row.out);
  }
  EXPECT_EQ(ReadFileBytes(dbf).substr(kStreetsHeaderLength + 3 * kStreetsRecordLength + 11, 4),
            "   8");
}

// --- Dictionary packages -------------------------------------------------------------------

// A package that unpacks to far more than it weighs stops at its limit (by default 256 MiB, and
// 100 times the package's size; "max-unpacked-size" sets another), with the message, and leaves
// nothing of itself in the dictionary folder; the table goes on with its own data.
TEST_F(FaultsTest, APackageStopsUnpackingAtItsLimit) {
  folder.Write(
      "src/data.xml",
      R"(<dictionary><fields><field name="name"/></fields><records><record name="packed"/></records></dictionary>)");
  folder.Write("src/zeros.bin", std::string(10 << 20, '\0'));
  const std::string src = (folder.Path() / "src").string();
  const struct {
    const char* name;
    const char* command;  // makes the package %s of data.xml and zeros.bin in src
    const char* limit;    // "max-unpacked-size", or none
    bool unpacks;
  } rows[] = {
      {"tar.gz, the default limit", "tar -czf '%s' data.xml zeros.bin", nullptr, false},
      {"zip, the default limit", "zip -q '%s' data.xml zeros.bin", nullptr, false},
      {"tar.gz, a limit raised", "tar -czf '%s' data.xml zeros.bin", "20000000", true},
      {"tar.gz, a limit lowered", "tar -czf '%s' data.xml", "600", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string package = (folder.Path() / ("dic" + std::to_string(n++) + ".pkg")).string();
    ASSERT_EQ(std::system(("cd '" + src + "' && " + Format(row.command, {package})).c_str()), 0);
    // A file of the folder from before stays whatever happens.
    const fs::path dic_folder = package + ".d";
    folder.Write(dic_folder.filename().string() + "/old.txt", "old");
    testing::TCaptureLog log;
    const std::string limit = row.limit ? Format(R"( max-unpacked-size="%s")", {row.limit}) : "";
    TComPtr<IMorvex> mx = testing::OpenView(Format(
        R"(<morvex class="MX.Morvex"><table class="MX.XMLTable"%s><dic xml-file="data.xml">%s</dic>)"
        R"(<fields><field name="name"/></fields><records><record name="own"/></records></table></morvex>)",
        {limit, package}));
    std::string name;
    mx->GetFieldValue(mx->RecIdByIdx(0), mx->FieldIdByName(u"name"), vtString, &name);
    EXPECT_EQ(name, row.unpacks ? "packed" : "own");
    EXPECT_TRUE(fs::exists(dic_folder / "old.txt"));
    if (row.unpacks) {
      EXPECT_TRUE(log.Messages(kLogFailure).empty());
      EXPECT_TRUE(fs::exists(dic_folder / "zeros.bin"));
      continue;
    }
    const long long bound =
        row.limit ? std::stoll(row.limit) : 100 * static_cast<long long>(fs::file_size(package));
    EXPECT_EQ(Utf8(log.Messages(kLogFailure).at(0)),
              Utf8(Format(u8"TXMLTable: ошибка при открытии файла \"Пакет \"%s\" распаковывается "
                          u8"больше чем в %d байт; предел поднимает атрибут max-unpacked-size\""_w,
                          {package, bound})));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dic_folder))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"old.txt"});
  }
}

// --- Writers that run at once --------------------------------------------------------------

// Runs `body(i)` for i = 0 .. count-1 in as many children, released together, and gives what
// each returned ("killed by signal N" for one that a signal ended).
std::vector<std::string> RunTogether(int count, const std::function<std::string(int)>& body) {
  int start[2];
  if (::pipe(start) != 0) return {"pipe failed"};
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < count; ++i) {
    int report[2];
    if (::pipe(report) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      ::close(report[0]);
      char c;
      while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
      }
      std::string out;
      try {
        out = body(i);
      } catch (const EMorvexError& e) {
        out = "raised: " + e.Message();
      }
      if (::write(report[1], out.data(), out.size()) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(report[1]);
    children.emplace_back(pid, report[0]);
  }
  ::close(start[0]);
  ::close(start[1]);  // every child starts now
  std::vector<std::string> reports;
  for (const auto& [pid, fd] : children) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) out += "killed by signal " + std::to_string(WTERMSIG(status));
    reports.push_back(out);
  }
  return reports;
}

class ConcurrentWritersTest : public FaultsTest {
 protected:
  void SetUp() override {
    storage = (folder.Path() / "config" / "storage.xml").string();
    registry = (folder.Path() / "config" / "registry.txt").string();
    ::setenv("MORVEX_STORAGE_FILE", storage.c_str(), 1);
    ::setenv("MORVEX_REGISTRY_FILE", registry.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MORVEX_STORAGE_FILE");
    ::unsetenv("MORVEX_REGISTRY_FILE");
  }

  static constexpr int kProcesses = 8;
  std::string storage;
  std::string registry;
};

// Every update of the settings storage is kept, however many processes update it at once.
TEST_F(ConcurrentWritersTest, EveryUpdateOfTheStorageIsKept) {
  constexpr int kUpdates = 25;
  const std::vector<std::string> reports = RunTogether(kProcesses, [](int p) {
    for (int u = 0; u < kUpdates; ++u)
      UpdateValueInStorage(nullptr, Format("p%d/v%d", {p, u}), Format("%d.%d", {p, u}));
    return std::string();
  });
  EXPECT_EQ(reports, std::vector<std::string>(kProcesses));
  int kept = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int u = 0; u < kUpdates; ++u) {
      std::string value;
      kept += ReadValueFromStorage(Format("p%d/v%d", {p, u}), value) &&
              value == Format("%d.%d", {p, u});
    }
  EXPECT_EQ(kept, kProcesses * kUpdates);
}

// Processes that start at once and find no "//uid" make one between them: every one gets the
// value that is stored.
TEST_F(ConcurrentWritersTest, TheUserIdentifierIsMadeOnce) {
  const std::vector<std::string> reports = RunTogether(kProcesses, [](int p) {
    return GetOrAddValueInStorage(nullptr, "//uid", [p] { return "uid-of-" + std::to_string(p); });
  });
  std::string stored;
  ASSERT_TRUE(ReadValueFromStorage("//uid", stored));
  EXPECT_EQ(reports, std::vector<std::string>(kProcesses, stored));
}

// Registering the module from several processes at once keeps the lines that others add to the
// registry file meanwhile, and the module's entries once each.
TEST_F(ConcurrentWritersTest, ConcurrentRegistrationsLoseNoLines) {
  constexpr int kRounds = 10;
  const std::vector<std::string> reports = RunTogether(kProcesses, [](int p) {
    testing::TComClient client;
    if (client.Load(MORVEX_MODULE_FILE) != S_OK) return std::string("not loaded");
    for (int r = 0; r < kRounds; ++r) {
      if (client.M.DllRegisterServer() != S_OK)
        return "registration failed in round " + std::to_string(r);
      server::TRegistryFile file(server::RegistryFileName());
      file.Add(Format("Other\\p%d\\r%d", {p, r}), "kept");
      file.Save();
    }
    return std::string();
  });
  EXPECT_EQ(reports, std::vector<std::string>(kProcesses));
  const std::string text = ReadFileBytes(registry);
  int others = 0, morvex = 0;
  for (size_t at = 0; (at = text.find("=kept\n", at)) != std::string::npos; ++at) ++others;
  const std::string morvex_key = "libMorvex.Morvex\\CLSID=";
  for (size_t at = 0; (at = text.find(morvex_key, at)) != std::string::npos; ++at) ++morvex;
  EXPECT_EQ(others, kProcesses * kRounds);
  EXPECT_EQ(morvex, 1);
}

// The wait for a lock that another process holds has a bound, and its failure says so.
TEST_F(ConcurrentWritersTest, ALockHeldTooLongFailsWithAMessage) {
  TReplaceLock held(storage, true);
  const std::string report = RunInChild([&] {
    return FailureOf([&] { TReplaceLock lock(storage, true, std::chrono::milliseconds(100)); });
  });
  EXPECT_EQ(Utf8(report),
            Utf8(Format(u8"Не могу заблокировать файл \"%s.lock\": файл занят другим процессом "
                        u8"дольше 100 мс"_w,
                        {storage})));
}

// --- A C client calling views in every state ------------------------------------------------

class ComFaultsTest : public FaultsTest, protected testing::TComClient {
 protected:
  void SetUp() override { ASSERT_EQ(Load(MORVEX_MODULE_FILE), S_OK); }

  // A view made through its class factory; Init with `definition` unless it is empty.
  HRESULT MakeView(const std::string& definition, testing::TRef<::IMorvex2>& view) {
    HRESULT hr = Create(CLASS_Morvex, IID_IMorvex2, view);
    if (FAILED(hr) || definition.empty()) return hr;
    testing::TRef<IMorvexXMLDocument> document;
    testing::TRef<IUnknown> element;
    testing::TRef<::IXMLDefinable> definable;
    if (FAILED(hr = Create(ToTGuid(CLSID_XMLDocument), IID_IMorvexXMLDocument, document)) ||
        FAILED(hr = document->lpVtbl->LoadXML(document.Get(), Bstr(Utf8ToWide(definition)))) ||
        FAILED(hr = document->lpVtbl->get_DocumentElement(document.Get(), element.OutTyped())) ||
        FAILED(hr = view.Query(IID_IXMLDefinable, definable)))
      return hr;
    return definable->lpVtbl->Init(definable.Get(), element.Get());
  }
  // "<result> <description>" of a call.
  std::string Answer(HRESULT hr) {
    return std::to_string(hr) + (FAILED(hr) ? " " + WideToUtf8(LastErrorDescription()) : "");
  }

  using testing::TComClient::Create;
  static TGUID ToTGuid(const GUID& g) { return testing::ToTGuid(g); }
};

// A view that was never defined, or whose Init failed, answers every call with a failure
// that says so; the host goes on.
TEST_F(ComFaultsTest, AViewWithoutADefinitionFailsEveryCallWithAMessage) {
  const std::string missing = (folder.Path() / "missing.dbf").string();
  for (const std::string& definition :
       {std::string(), R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" + missing +
                           R"("/></morvex>)"}) {
    SCOPED_TRACE(definition.empty() ? "never defined" : "Init failed");
    const std::string report = WithinTenSeconds([&] {
      testing::TRef<::IMorvex2> view;
      const HRESULT made = MakeView(definition, view);
      if (!view) return "not made: " + std::to_string(made);
      ::IMorvex2* mx = view.Get();
      int32_t n = 0;
      VARIANT_BOOL found;
      std::string out;
      out += "RecordCount " + Answer(mx->lpVtbl->RecordCount(mx, &n)) + "\n";
      out += "RecIdByIdx " + Answer(mx->lpVtbl->RecIdByIdx(mx, 0, &n)) + "\n";
      out += "GetRecIdByIdx " + Answer(mx->lpVtbl->GetRecIdByIdx(mx, 0, &n, &found)) + "\n";
      out += "LimXML " + Answer(mx->lpVtbl->put_LimXML(mx, Bstr(u"<lim/>"))) + "\n";
      out += "RefreshSort " + Answer(mx->lpVtbl->RefreshSort(mx)) + "\n";
      out += "Refresh " + Answer(mx->lpVtbl->Refresh(mx)) + "\n";
      out += "MarkAll " + Answer(mx->lpVtbl->MarkAll(mx)) + "\n";
      out += "EditRec " + Answer(mx->lpVtbl->EditRec(mx, mxEditRecNew)) + "\n";
      return out;
    });
    std::string expected;
    for (const char* method : {"RecordCount", "RecIdByIdx", "GetRecIdByIdx", "LimXML",
                               "RefreshSort", "Refresh", "MarkAll", "EditRec"}) {
      const std::string name = std::string(method) == "LimXML" ? "Set_LimXML" : method;
      expected += std::string(method) + " " + std::to_string(E_FAIL) + " TMorvex." + name +
                  ": представление не определено: Init не вызывался или завершился ошибкой\n";
    }
    EXPECT_EQ(report, expected);
  }
}

// A null value pointer of the fast value form is refused as null out pointers are.
TEST_F(ComFaultsTest, ANullValuePointerIsRefused) {
  WriteStreets("streets.dbf");
  const std::string definition = R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" +
                                 (folder.Path() / "streets.dbf").string() + R"("/></morvex>)";
  const std::string report = WithinTenSeconds([&] {
    testing::TRef<::IMorvex2> view;
    if (HRESULT hr = MakeView(definition, view); FAILED(hr)) return Answer(hr);
    ::IMorvex2* mx = view.Get();
    int32_t rec = 0;
    VARIANT_BOOL found;
    return std::to_string(
               mx->lpVtbl->GetRecIdByKey(mx, mxfRecName, vtString, nullptr, &rec, &found)) +
           " " +
           std::to_string(
               mx->lpVtbl->GetFieldValue(mx, Rec(0), mxfRecName, vtString, nullptr, &found));
  });
  EXPECT_EQ(report, std::to_string(E_POINTER) + " " + std::to_string(E_POINTER));
}

// Unlocking a server that holds no lock leaves the count at 0: a lock taken afterwards keeps
// the module loaded.
TEST_F(ComFaultsTest, UnlockingWithoutALockKeepsTheCountAtZero) {
  testing::TRef<IClassFactory> factory;
  ASSERT_EQ(Factory(CLASS_Morvex, factory), S_OK);
  EXPECT_EQ(factory->lpVtbl->LockServer(factory.Get(), 0), S_OK);
  EXPECT_EQ(M.DllCanUnloadNow(), S_OK);
  EXPECT_EQ(factory->lpVtbl->LockServer(factory.Get(), 1), S_OK);
  EXPECT_EQ(M.DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->lpVtbl->LockServer(factory.Get(), 0), S_OK);
  EXPECT_EQ(M.DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace morvex
