// mxview as a program: output formats, record selection, editing, the registry, logging and
// exit statuses, run on generated dBASE files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "morvex/text.h"
#include "morvex/version.h"
#include "support/dbf_writer.h"
#include "support/remote_protocol.h"
#include "support/run_program.h"
#include "support/scripted_http_server.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

using testing::DbfImage;
using testing::ReadFileBytes;
using testing::RunProgram;
using testing::TDbfEncoding;
using testing::TDbfLayout;
using testing::TRun;

// Builds the three records that most tests below start from. Each stands for a case: a Cyrillic
// name with a number, a name whose comma and quotes force quoting in CSV and escaping in JSON, and
// a name with an empty NUM. The texts are given as windows-1251 bytes whatever `encoding` is; that
// argument only tells DbfImage how to write them. Expected outputs quote these values and their
// order, so a change here must be carried into them.
TDbfLayout Layout(TDbfEncoding encoding) {
  TDbfLayout layout;
  layout.Fields = {{"NAME", 'C', 12}, {"NUM", 'N', 4}};
  layout.Records = {
      {std::string(u8"Ленина"_w), "12"}, {"a,b \"q\"", "7"}, {std::string(u8"Ёж"_w), ""}};
  layout.Encoding = encoding;
  return layout;
}

// The CSV of Layout's records in UTF-8, whichever code page the file had. The first column is the
// view's own "_" field, empty here, hence the leading comma. The missing number of the last record
// is an empty cell, not 0.
constexpr const char* kCsv =
    "_,name,num\n"
    ",Ленина,12\n"
    ",\"a,b \"\"q\"\"\",7\n"
    ",Ёж,\n";

// Gives each test its own folder with data.dbf and view.xml, then runs mxview as a separate
// process on them. An edit can therefore reach a later run only through the dBASE file, which is
// what the editing tests rely on. The definition names the table by file name, so a test may write
// another data.dbf and go on using the same view.
class MxviewTest : public ::testing::Test {
 protected:
  // Code page 866 is the starting point because a definition without "encoding" reads a file that
  // way. Tests that need the other encoding call UseFile again.
  void SetUp() override { UseFile(TDbfEncoding::Oem866); }

  // Writes data.dbf in `encoding` and view.xml, a view over it that says so.
  void UseFile(TDbfEncoding encoding) {
    // Image and definition are written together because they must agree: the view decodes the
    // bytes by what its "encoding" says. A second call in the same test replaces both files.
    dbf = folder.Write("data.dbf", DbfImage(Layout(encoding))).string();
    // Only windows-1251 has to be named. For code page 866 the attribute is left out, so these
    // runs also cover the default.
    const char* attr = encoding == TDbfEncoding::Win1251 ? R"( encoding="windows-1251")" : "";
    // The view carries can-add-rec="1" for the tests that add records with --new.
    view =
        folder
            .Write(
                "view.xml",
                std::string(
                    R"(<morvex class="MX.Morvex" can-add-rec="1"><table class="MX.DBFTable" file="data.dbf")") +
                    attr + "/></morvex>")
            .string();
  }
  // Runs mxview on the fixture's view. The definition goes last, after the options, and `args` is
  // a copy, so a loop can pass the same row to several runs without the view piling up in it.
  TRun Mxview(std::vector<std::string> args) {
    args.push_back(view);
    return RunProgram(MXVIEW_PATH, args, folder.Path());
  }
  // Passes the arguments as they are, for tests that name their own definition, a dBASE file or a
  // URL, or that need a command line without any of them.
  TRun MxviewOn(std::vector<std::string> args) {
    return RunProgram(MXVIEW_PATH, args, folder.Path());
  }

  // Holds every file of the test. The two paths below point into it and are absolute enough to be
  // compared with the paths that mxview prints.
  testing::TTempFolder folder;
  std::string dbf;
  std::string view;
};

TEST_F(MxviewTest, PrintsBothEncodingsInEveryFormat) {
  // In JSON the number has no quotes and the missing one is null, while "_" is an empty text. In
  // the table, widths are counted in characters, not bytes: `a,b "q"` has 7, so "Ленина" with 6
  // gets one blank more before the two that part the columns. Blanks at the end of a line are
  // dropped, as the row of "Ёж" shows.
  struct {
    const char* format;
    std::string expected;
  } formats[] = {{"csv", kCsv},
                 {"json",
                  "[\n"
                  "  {\"_\": \"\", \"name\": \"Ленина\", \"num\": 12},\n"
                  "  {\"_\": \"\", \"name\": \"a,b \\\"q\\\"\", \"num\": 7},\n"
                  "  {\"_\": \"\", \"name\": \"Ёж\", \"num\": null}\n"
                  "]\n"},
                 {"jsonl",
                  "{\"_\": \"\", \"name\": \"Ленина\", \"num\": 12}\n"
                  "{\"_\": \"\", \"name\": \"a,b \\\"q\\\"\", \"num\": 7}\n"
                  "{\"_\": \"\", \"name\": \"Ёж\", \"num\": null}\n"},
                 {"tsv", "_\tname\tnum\n\tЛенина\t12\n\t\"a,b \"\"q\"\"\"\t7\n\tЁж\t\n"},
                 {"table",
                  "_  name     num\n"
                  "-  -------  ---\n"
                  "   Ленина   12\n"
                  "   a,b \"q\"  7\n"
                  "   Ёж\n"}};
  // The expected texts do not depend on the encoding, so both passes compare with the same table.
  // UseFile has to come before the inner loop, since the runs read what it wrote.
  for (TDbfEncoding encoding : {TDbfEncoding::Oem866, TDbfEncoding::Win1251}) {
    UseFile(encoding);
    for (const auto& f : formats) {
      SCOPED_TRACE(std::string(f.format) + (encoding == TDbfEncoding::Oem866 ? " cp866" : " 1251"));
      TRun run = Mxview({"--format", f.format});
      EXPECT_EQ(run.Code, 0);
      EXPECT_EQ(run.Out, f.expected);
      EXPECT_EQ(run.Err, "");
    }
    // Not a terminal: CSV.
    EXPECT_EQ(Mxview({}).Out, kCsv);
  }
}

// Values of every length up to three words, ASCII or not, with a byte that asks for quotes at
// each place or none: quoted exactly when they hold one, quotes doubled.
TEST_F(MxviewTest, CsvQuotesValuesOfEveryLength) {
  // Every value becomes one record of a single file, and its expected line is added in the same
  // pass, so one run of mxview checks them together. The field is 30 wide and the longest value
  // 26, so none is cut.
  TDbfLayout layout;
  layout.Fields = {{"V", 'C', 30}};
  std::string expected = "_,v\n";
  const std::string letters = std::string(u8"Жёлтый"_w);
  // 26 is also the last length for which 'a' + i stays a letter: i = 25 gives 'z'.
  for (size_t length = 1; length <= 26; ++length) {
    // '\0' stands for "no special byte"; the value is then expected without quotes.
    for (const char special : {'\0', ',', '"', '\r', '\n'}) {
      for (const bool cyrillic : {false, true}) {
        std::string value;
        // With `cyrillic`, every third place from the second takes a letter of the sample: i = 1
        // gives letters[1], i = 4 gives letters[4], i = 7 gives letters[1] again, as the sample
        // has 6 bytes. ASCII and other bytes so alternate within one word. This works on single
        // bytes because the sample is in windows-1251; in UTF-8 it would split letters.
        for (size_t i = 0; i < length; ++i)
          value +=
              cyrillic && i % 3 == 1 ? letters[i % letters.size()] : static_cast<char>('a' + i);
        // The place is the middle, so it moves by one with every second length and passes through
        // each position of a word. For lengths 1 and 2 it is an end of the value (index 0 of 1,
        // index 1 of 2), which is why line ends are tried from length 3 on. The `continue` comes
        // before both the record and its expected line, keeping the two in step.
        if (special != '\0') value[length / 2] = special;
        // Blanks and the line ends at either end are trimmed by the table.
        if (special == '\r' || special == '\n')
          if (length / 2 == 0 || length / 2 == length - 1) continue;
        layout.Records.push_back({value});
        // The output is UTF-8, so the expected cell is too. Doubling quotes byte by byte is still
        // correct after the conversion, since a quote's byte does not occur inside a longer UTF-8
        // sequence.
        std::string cell = Win1251ToUtf8(value);
        if (special != '\0') {
          std::string quoted = "\"";
          for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
          cell = quoted + "\"";
        }
        expected += "," + cell + "\n";
      }
    }
  }
  // Replaces the file that SetUp wrote; view.xml refers to it by name and needs no change.
  folder.Write("data.dbf", DbfImage(layout));
  TRun run = Mxview({"--format", "csv"});
  EXPECT_EQ(run.Code, 0);
  EXPECT_EQ(run.Out, expected);
}

TEST_F(MxviewTest, CountsSelectsAndOrders) {
  // Rows worth noting: a --head beyond the last record gives them all, and 0 leaves only the
  // heading, or "[]" in JSON. Field names are taken in any letter case and printed in lower case.
  // Columns follow the order in --fields. Ruids count from 0. The sort puts Latin before Cyrillic
  // and Ё before Л.
  struct {
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {{"--count"}, "3\n"},
      {{"--head", "1"}, "_,name,num\n,Ленина,12\n"},
      {{"--head", "0"}, "_,name,num\n"},
      {{"--head", "99", "--fields", "num,name"}, "num,name\n12,Ленина\n7,\"a,b \"\"q\"\"\"\n,Ёж\n"},
      {{"--fields=NAME", "--head=1"}, "name\nЛенина\n"},
      {{"--ruid", "--fields", "name", "--head", "2"}, "ruid,name\n0,Ленина\n1,\"a,b \"\"q\"\"\"\n"},
      {{"--fields", "name,rec_time", "--format", "json", "--head", "1"},
       "[\n  {\"name\": \"Ленина\", \"rec_time\": null}\n]\n"},
      {{"--format", "json", "--head", "0"}, "[]\n"},
      // A record without a number passes a numeric limit.
      {{"--lim", R"(<lim><limit class="MX.IntLimit" field="num" min="10"/></lim>)", "--fields",
        "name"},
       "name\nЛенина\nЁж\n"},
      {{"--sort", R"(<sort><cmp class="MX.StrCmp" field="name"/></sort>)", "--fields", "name"},
       "name\n\"a,b \"\"q\"\"\"\nЁж\nЛенина\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    TRun run = Mxview(row.args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, row.expected);
  }
}

TEST_F(MxviewTest, MarksOnlyMarkedAndFind) {
  // The ruids are out of order and 9 belongs to no record. The output must still follow the view's
  // order, "Ленина" before "Ёж", and the count must be 2: the unknown mark adds nothing and is no
  // error.
  const std::string marks = "<marked><ruid>2</ruid><ruid>0</ruid><ruid>9</ruid></marked>";
  // --find prints the ruid of the record found, or an empty line with exit status 0 when there is
  // none, so a caller tells the two apart by the output and not by the status.
  struct {
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {{"--marks", marks, "--only-marked", "--fields", "name"}, "name\nЛенина\nЁж\n"},
      // Marked records pass every limit.
      {{"--marks", marks, "--lim", R"(<lim><limit class="MX.IntLimit" field="num" eq="7"/></lim>)",
        "--fields", "name"},
       "name\nЛенина\n\"a,b \"\"q\"\"\"\nЁж\n"},
      {{"--marks", marks, "--only-marked", "--count"}, "2\n"},
      {{"--find", "num=7"}, "1\n"},
      {{"--find", "name=Ёж"}, "2\n"},
      {{"--find", "num=99"}, "\n"},
      // After an edit, the look-up and the count follow on their own lines.
      {{"--rec", "0", "--set", "num=8", "--find", "num=8", "--count"}, "0\n0\n3\n"},
  };
  // The rows share one data.dbf and run in order. The last one changes record 0, so a row that
  // reads its number, 12, belongs before it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    TRun run = Mxview(row.args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, row.expected);
  }
  // A --find without "=" is a bad command line and exits with 2. Marks that are not well-formed
  // XML are a failure while working, so 1.
  EXPECT_EQ(Mxview({"--find", "num"}).Code, 2);
  EXPECT_EQ(Mxview({"--marks", "<marked>"}).Code, 1);
}

TEST_F(MxviewTest, PrintsCalculatedFields) {
  // The pattern is in capitals while the record holds "Ленина", so the replacement has to ignore
  // letter case to give "Л.". MulField gives 12 * 2 = 24 and 7 * 2 = 14, and for the record
  // without a number 0 rather than an empty value.
  const std::string calc = folder
                               .Write("calc.xml", R"(<morvex class="MX.Morvex">
      <table class="MX.DBFTable" file="data.dbf"/>
      <calc-fields>
        <field class="MX.StrReplaceField" name="short" source="name" old-pattern="ЛЕНИНА" new-pattern="Л."/>
        <field class="MX.MulField" name="double" source="num" param="2"/>
      </calc-fields></morvex>)")
                               .string();
  TRun run = MxviewOn({"--fields", "short,double", calc});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "short,double\nЛ.,24\n\"a,b \"\"q\"\"\",14\nЁж,0\n");
}

TEST_F(MxviewTest, WritesALimitIndexFileThatTheViewThenUses) {
  // The revision becomes part of the index file's name: revision 3 of data.dbf gives
  // data.dbf.3.idx. The fixture's view has no revision, which is why this test needs its own
  // definition.
  const std::string versioned =
      folder
          .Write(
              "versioned.xml",
              R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="data.dbf" revision="3"/></morvex>)")
          .string();
  TRun run = MxviewOn({"--write-lim-index", "num", versioned});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, dbf + ".3.idx\n");
  EXPECT_TRUE(std::filesystem::exists(dbf + ".3.idx"));
  // The records alone would not show that the index was used, since the limit gives the same ones
  // without it. The run therefore asks for the trace and looks there for the line that reports a
  // file opened successfully. "Ёж" is among the results because a missing number passes this
  // limit.
  run = MxviewOn({"--debug", "--lim",
                  R"(<lim><limit class="MX.IntLimit" field="num" min="8"/></lim>)", "--fields",
                  "name", versioned});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "name\nЛенина\nЁж\n");
  EXPECT_NE(run.Err.find("успешно открыт"), std::string::npos) << run.Err;
  // A table without a revision has no index file to write; a bad field list is a usage error.
  EXPECT_EQ(Mxview({"--write-lim-index", "num"}).Code, 1);
  EXPECT_EQ(Mxview({"--write-lim-index", "num:float"}).Code, 2);
}

TEST_F(MxviewTest, PrintsAndEditsXmlTables) {
  // The records stand in the definition itself. The second has no "name" attribute and must print
  // as an empty cell.
  const std::string inline_view =
      folder
          .Write("inline.xml", R"(<morvex class="MX.Morvex" can-add-rec="1">
      <table class="MX.XMLTable"><fields><field name="id"/><field name="name"/></fields>
        <records><record id="1" name="Ленина"/><record id="2"/></records></table></morvex>)")
          .string();
  TRun run = MxviewOn({"--fields", "id,name", inline_view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "id,name\n1,Ленина\n2,\n");
  // A post lives in the document in memory: the new record is counted in the same run.
  run = MxviewOn({"--new", "--set", "id=3", "--set", "name=Мира", "--count", inline_view});
  // The first line is the ruid of the posted record, 2 after the existing 0 and 1; the second is
  // the count that includes it.
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "2\n3\n");

  // The data of a dictionary package: a tar made with the system's tar.
  folder.Write("pkg/streets.xml", R"(<dictionary><fields><field name="name"/></fields>
      <records><record name="Садовая"/></records></dictionary>)");
  // The archive is made with -C so that its member is called "streets.xml" without a folder, the
  // very name that the "xml-file" attribute below asks for. A failing tar ends the test here, as
  // the rest depends on it.
  const std::string package = (folder.Path() / "streets.tar").string();
  ASSERT_EQ(std::system(("tar -cf '" + package + "' -C '" + (folder.Path() / "pkg").string() +
                         "' streets.xml")
                            .c_str()),
            0);
  const std::string dic_view =
      folder
          .Write("dic.xml", R"(<morvex class="MX.Morvex"><table class="MX.XMLTable">
              <dic xml-file="streets.xml">streets.tar</dic>
              <fields><field name="name"/></fields></table></morvex>)")
          .string();
  run = MxviewOn({"--fields", "name", dic_view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "name\nСадовая\n");
  // Editing a table read from a package must succeed and print the ruid. The name is not read back
  // in another run, since the post changes the document in memory.
  run = MxviewOn({"--rec", "0", "--set", "name=Мира", dic_view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "0\n");
}

TEST_F(MxviewTest, EditsPostAndPrintTheRuid) {
  // Both --set options go into one post, and the run prints the ruid once. The steps of this test
  // build on each other: the next run, in a new process, adds its record after this change, gets
  // ruid 3 after 0 to 2, and the full listing then shows both edits.
  TRun run = Mxview({"--rec", "1", "--set", "name=Мира", "--set", "num=5"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "1\n");
  run = Mxview({"--new", "--set", "name=Новая"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "3\n");
  EXPECT_EQ(Mxview({}).Out, "_,name,num\n,Ленина,12\n,Мира,5\n,Ёж,\n,Новая,\n");
  // The file holds its text in code page 866.
  EXPECT_NE(ReadFileBytes(dbf).find(AnsiToOem(u8"      Мира"_w)), std::string::npos);
  EXPECT_EQ(Mxview({"--count"}).Out, "4\n");
}

// The same records in a dBASE file and behind a scripted server: mxview shows both alike.
TEST_F(MxviewTest, ARemoteTableReadsAndEditsAsTheDbaseTable) {
  // The ID field has no counterpart in the first layout: the served records have a key that the
  // view shows, so the dBASE file needs the same column with the same values 0, 1 and 2 for the
  // outputs to be equal.
  TDbfLayout layout;
  layout.Fields = {{"ID", 'N', 4}, {"NAME", 'C', 12}, {"NUM", 'N', 4}};
  layout.Records = {{"0", std::string(u8"Ленина"_w), "12"},
                    {"1", "a,b \"q\"", "7"},
                    {"2", std::string(u8"Ёж"_w), ""}};
  folder.Write("data.dbf", DbfImage(layout));

  using testing::TBinValue;
  // The table is declared before the server because the server's handler holds a reference to it.
  // Locals are destroyed in reverse order, so the server goes first and cannot answer from a table
  // that is gone. The last record gives "_" as null where the others give an empty text; mxview
  // has to show both as the dBASE file's.
  testing::TScriptedRemoteTable data({"_", "name", "num"}, false, 1);
  data.AddRecord(0, {TBinValue::String(""), TBinValue::String(std::string(u8"Ленина"_w)),
                     TBinValue::Integer(12)});
  data.AddRecord(1, {TBinValue::String(""), TBinValue::String("a,b \"q\""), TBinValue::Integer(7)});
  data.AddRecord(2,
                 {TBinValue::Null(), TBinValue::String(std::string(u8"Ёж"_w)), TBinValue::Null()});
  testing::TScriptedHttpServer server(
      [&](const testing::THttpRequest& r) { return data.Answer(r); });
  testing::TRemoteDefinition def;
  def.Host = server.Host();
  // A fetch count of 2 is less than the three records, so reading the whole table has to go on
  // past the first portion.
  def.GetDataChildren = "<fetch-count>2</fetch-count>";
  const std::string remote =
      folder
          .Write("remote.xml",
                 "<morvex class=\"MX.Morvex\" can-add-rec=\"1\">" + def.Xml() + "</morvex>")
          .string();

  // The order matters: the reading rows come first, then the two edits, and the closing JSON
  // listing compares what the edits left on both sides. A new row placed after the edits sees four
  // records.
  const std::vector<std::string> rows[] = {
      {"--format", "csv"},
      {"--format", "json"},
      {"--format", "table"},
      {"--count"},
      {"--ruid", "--fields", "name,num", "--head", "2"},
      {"--lim", R"(<lim><limit class="MX.IntLimit" field="num" min="10"/></lim>)"},
      {"--sort", R"(<sort><cmp class="MX.StrCmp" field="name"/></sort>)", "--format", "json"},
      {"--marks", "<marked><ruid>2</ruid></marked>", "--only-marked"},
      {"--find", "num=7"},
      {"--find", "name=Ёж"},
      {"--find", "num=99"},
      {"--rec", "1", "--set", "name=Мира", "--set", "num=5"},
      // The server gives a new record its key; the dBASE file takes it as written.
      {"--new", "--set", "id=3", "--set", "name=Новая"},
      {"--format", "json"},
  };
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> local = args, over = args;
    local.push_back(view);
    over.push_back(remote);
    // The same options run once on the file and once on the server, so an edit is made on both
    // before the next row. The file's output is the expected one, which spares the rows a literal
    // text.
    const TRun expected = MxviewOn(local);
    const TRun run = MxviewOn(over);
    EXPECT_EQ(expected.Code, 0) << expected.Err;
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, expected.Out);
    EXPECT_EQ(run.Err, "");
  }
  // Two edits were posted, one by --rec and one by --new, though each set two fields: the fields
  // of a record travel in one request.
  EXPECT_EQ(data.RequestCounts["edit"], 2);
}

TEST_F(MxviewTest, AFailedEditWritesNothing) {
  // The first --set is valid and only the second names an unknown field. Comparing the whole file
  // shows that the valid one was not written on its own, that is, that posting waits until every
  // field is set.
  const std::string before = ReadFileBytes(dbf);
  TRun run = Mxview({"--rec", "0", "--set", "name=x", "--set", "nope=1"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "mxview: TMorvex.FieldIdByName: Не могу найти поле \"nope\"\n");
  EXPECT_EQ(ReadFileBytes(dbf), before);

  run = Mxview({"--rec", "99", "--set", "name=x"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err, "");
  EXPECT_EQ(ReadFileBytes(dbf), before);

  // Another writer holds the file.
  int fd = ::open(dbf.c_str(), O_RDWR);
  // flock belongs to the open file, so the lock taken through this descriptor shuts out the one
  // that mxview opens for itself. It has to be held until the run has ended; closing the
  // descriptor releases it. The ASSERTs matter because without the lock the edit would succeed and
  // the test would check nothing.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  run = Mxview({"--new", "--set", "name=x"});
  ::close(fd);
  EXPECT_EQ(run.Code, 1);
  // Only the start of the message is compared; the reason after the colon is left open.
  EXPECT_EQ(
      run.Err.rfind("mxview: TDBFTable.PostChanges: Не удалось открыть файл \"" + dbf + "\": ", 0),
      0u)
      << run.Err;
  EXPECT_EQ(ReadFileBytes(dbf), before);
}

// Integers, decimals and texts with blanks, letter cases, Ё and the bytes an expression takes.
constexpr std::string_view kQueried = R"(encoding windows-1251
field NAME C 12
field N N 4
field SUM N 8 2
record Ленина | 12 | 1500.50
record ленинский | 3 | 99.60
record Мира | 7 | 100.00
record a.b | | 100.40
record axb | -2 |
record Ёж | 0 | -5.00
record Садовая 7 | 44 | 0.00
)";

// Runs the inherited helpers on another table. `view` is pointed at q.xml, so Mxview needs no
// change, while data.dbf stays in the folder for the tests that want both.
class MxviewQueryTest : public MxviewTest {
 protected:
  void SetUp() override {
    // The base comes first: it also assigns `view`, and called later it would turn every query
    // back to data.dbf.
    MxviewTest::SetUp();
    folder.Write("q.dbf", DbfImage(testing::ParseDbfSource(kQueried)));
    view =
        folder
            .Write("q.xml", R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="q.dbf")"
                            R"( encoding="windows-1251"/></morvex>)")
            .string();
  }
  // The names of the records that the options leave, in their order.
  std::string Names(std::vector<std::string> args) {
    // The heading is cut off and each line end becomes a blank, so "name\nМира\nЁж\n" turns into
    // "Мира Ёж ". An empty selection gives an empty string. Expected texts therefore end with a
    // blank. Standard error must be empty too, so a warning fails the test even if the records are
    // right.
    args.insert(args.end(), {"--fields", "name", "--format", "csv"});
    TRun run = Mxview(args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    std::string names = run.Out.substr(run.Out.find('\n') + 1);
    std::replace(names.begin(), names.end(), '\n', ' ');
    return names;
  }
};

// Each expression lets through the records that SQL's rules say (a missing number meets no
// comparison, NOT and != included; texts compare without regard to letter case), and the same
// records, in the same order, as the limit text a user would write for it where there is one.
TEST_F(MxviewQueryTest, WhereSelectsAsTheTextItStandsFor) {
  // How a missing number works through NOT: in "not (n > 5 or sum > 100)" the record "axb" has n =
  // -2 and no sum, so the OR is neither true nor false, and NOT does not let it in. "a.b" has no
  // n, but its sum 100.40 makes the OR true, so it is out as well. "ленинский" (3 and 99.60) and
  // "Ёж" (0 and -5.00) remain.
  struct TCase {
    const char* Where;
    const char* Lim;  // the limits of the equivalent text; "" where none says the same
    const char* Names;
  } cases[] = {
      {"n = 7", R"(<limit class="MX.IntLimit" field="n" eq="7" not-null-meets="1"/>)", "Мира "},
      {"N > 3 and n <= 44",
       R"(<limit class="MX.IntLimit" field="n" min="4" max="44" not-null-meets="1"/>)",
       "Ленина Мира Садовая 7 "},
      {"n between 0 and 7",
       R"(<limit class="MX.IntLimit" field="n" min="0" max="7" not-null-meets="1"/>)",
       "ленинский Мира Ёж "},
      {"n in (3, 44, 99)",
       R"(<limit class="MX.IntSetLimit" field="n" values="3,44,99" not-null-meets="1"/>)",
       "ленинский Садовая 7 "},
      {"n is not null",
       R"(<limit class="MX.IntLimit" field="n" min="-2147483648" not-null-meets="1"/>)",
       "Ленина ленинский Мира axb Ёж Садовая 7 "},
      {"sum >= 100.4",
       R"(<limit class="MX.CurrencyLimit" field="sum" min="100.4" not-null-meets="1"/>)",
       "Ленина a.b "},
      {"name like '%лен%'",
       R"(<limit class="MX.StrLimit" field="name" eq="лен" not-null-meets="1"/>)",
       "Ленина ленинский "},
      {"n = 3 or n = 44",
       R"(<limit class="MX.BooleanLimit" op="or"><limit class="MX.IntLimit" field="n" eq="3")"
       R"( not-null-meets="1"/><limit class="MX.IntLimit" field="n" eq="44" not-null-meets="1"/>)"
       R"(</limit>)",
       "ленинский Садовая 7 "},
      {"n != 7", "", "Ленина ленинский axb Ёж Садовая 7 "},
      {"not n > 5", "", "ленинский axb Ёж "},
      {"n not between 0 and 7", "", "Ленина axb Садовая 7 "},
      {"n not in (3, 44)", "", "Ленина Мира axb Ёж "},
      {"n is null", "", "a.b "},
      {"n < 2.5", "", "axb Ёж "},
      {"n = 2.5", "", ""},
      {"n > -99999999999", "", "Ленина ленинский Мира axb Ёж Садовая 7 "},
      // Whole bounds compare with the values as they are, not rounded to whole units.
      {"sum >= 100", "", "Ленина Мира a.b "},
      {"sum = 100", "", "Мира "},
      {"sum <= 100 and sum > 0", "", "ленинский Мира "},
      {"sum = '0'", "", "Садовая 7 "},
      {"sum is null", "", "axb "},
      {"name = 'мира'", "", "Мира "},
      {"name <> 'Мира'", "", "Ленина ленинский a.b axb Ёж Садовая 7 "},
      {"name in ('ёж', 'МИРА', '')", "", "Мира Ёж "},
      {"name like 'лен%'", "", "Ленина ленинский "},
      {"name like '%а'", "", "Ленина Мира "},
      {"name like 'a.b'", "", "a.b "},
      {"name like '%.%'", "", "a.b "},
      {"name like 'a_b'", "", "a.b axb "},
      {"name like 'садовая _'", "", "Садовая 7 "},
      {"name not like '%лен%'", "", "Мира a.b axb Ёж Садовая 7 "},
      {"name like '%'", "", "Ленина ленинский Мира a.b axb Ёж Садовая 7 "},
      {"\"name\" = 'ЁЖ' or `n` = 12", "", "Ленина Ёж "},
      {"not (n > 5 or sum > 100)", "", "ленинский Ёж "},
      {"(n > 5 or sum > 100) and not name like '%и%'", "", "a.b Садовая 7 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    EXPECT_EQ(Names({"--where", c.Where}), c.Names);
    // Where an equivalent limit text exists, it has to give the same names, which ties the
    // expression to the limits and not only to the literal list. Rows with an empty Lim rest on
    // the list alone.
    if (*c.Lim) {
      EXPECT_EQ(Names({"--lim", std::string("<lim>") + c.Lim + "</lim>"}), c.Names);
    }
  }
}

TEST_F(MxviewQueryTest, OrderByOrdersAsTheSortTextItStandsFor) {
  // The sort texts for numbers set nil-to-null="0", and under it a missing number has a place of
  // its own before every value: "a.b" comes before "axb" with -2, instead of beside the 0 of "Ёж".
  struct TCase {
    const char* OrderBy;
    const char* Sort;
    const char* Names;
  } cases[] = {
      // A record without a number comes first, and last in descending order.
      {"n", R"(<cmp class="MX.IntCmp" field="n" nil-to-null="0"/>)",
       "a.b axb Ёж ленинский Мира Ленина Садовая 7 "},
      {"n DESC", R"(<cmp class="MX.IntCmp" field="n" order="desc" nil-to-null="0"/>)",
       "Садовая 7 Ленина Мира ленинский Ёж axb a.b "},
      {"sum asc, name",
       R"(<cmp class="MX.CurrencyCmp" field="sum" nil-to-null="0"/>)"
       R"(<cmp class="MX.StrCmp" field="name"/>)",
       "axb Ёж Садовая 7 ленинский Мира a.b Ленина "},
      {"name desc", R"(<cmp class="MX.StrCmp" field="name" order="desc"/>)",
       "Садовая 7 Мира ленинский Ленина Ёж axb a.b "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.OrderBy);
    EXPECT_EQ(Names({"--order-by", c.OrderBy}), c.Names);
    EXPECT_EQ(Names({"--sort", std::string("<sort>") + c.Sort + "</sort>"}), c.Names);
  }
  // Both together, and what --explain shows for them.
  EXPECT_EQ(Names({"--where", "n >= 0", "--order-by", "n desc"}),
            "Садовая 7 Ленина Мира ленинский Ёж ");
  // A dot in a LIKE pattern is an ordinary character, so the regular expression escapes it, and
  // each letter becomes a pair to ignore case. The limit has only an inclusive "min", so "sum >
  // 1.5" becomes the next value with four decimals, 1.5001, just as "n > 3" corresponds to min="4"
  // for whole numbers.
  TRun explain =
      Mxview({"--where", "name like '%a.b%' and sum > 1.5", "--order-by", "name", "--explain"});
  EXPECT_EQ(explain.Code, 0) << explain.Err;
  EXPECT_EQ(explain.Out,
            R"(<lim><limit class="MX.StrLimit" field="name" eq="=~[Aa]\.[Bb]" eq-subst="0")"
            R"( not-null-meets="1"/><limit class="MX.CurrencyLimit" field="sum" min="1.5001")"
            R"( not-null-meets="1"/></lim>)"
            "\n"
            R"(<sort><cmp class="MX.StrCmp" field="name"/></sort>)"
            "\n");
}

TEST_F(MxviewQueryTest, FaultsOfWhereAndOrderBy) {
  // Texts that do not parse: exit 2, naming the fault and its place (in characters).
  struct TCase {
    // Positions count from 1 and in characters. In "имя = 'x" the quote is the 7th character
    // though it is the 10th byte in UTF-8, so a count in bytes would fail this row. A text that
    // ends too early is reported one place past its last character: "(n = 1" has 6, the message
    // says 7.
    std::vector<std::string> Args;
    const char* Says;
  } bad[] = {
      {{"--where", "n >"},
       "--where: a number or a text in quotes expected at position 4 (the end)"},
      {{"--where", "имя = 'x"}, "--where: a ' that is not closed at position 7"},
      {{"--where", "n = = 1"}, "--where: a number or a text in quotes expected at position 5"},
      {{"--where", "(n = 1"}, "--where: \")\" expected at position 7"},
      {{"--where", "n like 5"}, "--where: a pattern in quotes expected at position 8"},
      {{"--where", "n = 1 and"}, "--where: a field name expected at position 10"},
      {{"--where", "n ~ 1"}, "--where: an unexpected character at position 3"},
      {{"--where", "n = 1 n = 2"}, "--where: AND, OR or the end expected at position 7"},
      {{"--where", "n not = 1"}, "--where: BETWEEN, IN or LIKE expected at position 7"},
      {{"--order-by", "n desc name"}, "--order-by: \",\" or the end expected at position 8"},
      {{"--order-by", "and"}, "--order-by: a field name expected at position 1"},
      {{"--where", "n = 1", "--lim", "<lim/>"}, "--where and --lim exclude each other"},
      {{"--order-by", "n", "--sort", "<sort/>"}, "--order-by and --sort exclude each other"},
      {{"--explain"}, "--explain needs --where, --order-by, --lim or --sort"},
      {{"--where", "n = 1", "--explain", "--count"}, "--explain goes with no option"},
      {{"--schema", "--where", "n = 1"}, "--schema goes with no option"},
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.Says);
    TRun run = Mxview(c.Args);
    EXPECT_EQ(run.Code, 2);
    // Finding the text at place 0 means that the message starts with it; what follows is left
    // unchecked.
    EXPECT_EQ(run.Err.rfind(std::string("mxview: ") + c.Says, 0), 0u) << run.Err;
  }
  // Texts that the view's fields cannot take: exit 1, naming the field.
  const std::pair<const char*, const char*> wrong[] = {
      {"nope = 1", "mxview: TMorvex.FieldIdByName: Не могу найти поле \"nope\"\n"},
      {"name < 'x'",
       "mxview: --where: the text field \"name\" takes =, <>, IN, LIKE and IS NULL, not <\n"},
      {"name between 1 and 2",
       "mxview: --where: the text field \"name\" takes =, <>, IN, LIKE and IS NULL, not "
       "BETWEEN\n"},
      {"n = 'x'", "mxview: --where: the field \"n\" holds numbers; 'x' is no number\n"},
  };
  // These expressions parse, and only the fields of the opened view show that they cannot work.
  // That is why the status is 1 and not 2, and why the message stands alone and can be compared
  // whole.
  for (const auto& [where, says] : wrong) {
    SCOPED_TRACE(where);
    TRun run = Mxview({"--where", where});
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Err, says);
  }
  // An unknown field gives the same message through --order-by as through --where, since both look
  // the name up in the view.
  TRun order = Mxview({"--order-by", "nope"});
  EXPECT_EQ(order.Code, 1);
  EXPECT_EQ(order.Err, "mxview: TMorvex.FieldIdByName: Не могу найти поле \"nope\"\n");
}

// A dBASE file opens without a definition, as a definition without "encoding" opens it, and
// takes every option.
TEST_F(MxviewTest, OpensADbaseFileWithoutADefinition) {
  const std::vector<std::string> rows[] = {
      {"--format", "json"}, {"--count"}, {"--where", "num > 8"}, {"--find", "name=Ёж"}};
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args.front());
    std::vector<std::string> on_file = args;
    on_file.push_back(dbf);
    // The fixture's view has no "encoding" here, so it is the definition that the bare file must
    // match, letter by letter and for each option.
    const TRun expected = Mxview(args), run = MxviewOn(on_file);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, expected.Out);
  }
  // The extension in any letter case.
  std::filesystem::copy_file(dbf, folder.Path() / "COPY.DBF");
  EXPECT_EQ(MxviewOn({(folder.Path() / "COPY.DBF").string()}).Out, kCsv);
  // The message names the path as it was given. The system's reason follows it, so only the start
  // is compared.
  const std::string missing_file = (folder.Path() / "missing.dbf").string();
  TRun missing = MxviewOn({missing_file});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_EQ(missing.Err.rfind("mxview: Не могу открыть файл \"" + missing_file + "\"", 0), 0u)
      << missing.Err;
}

// URLs that name no table of a server's script are bad command lines.
TEST_F(MxviewTest, BadUrls) {
  // Every row is refused from the text of the URL alone, so no server has to listen at these
  // addresses. Status 2 shows that: a failure while working would give 1.
  const std::pair<const char*, const char*> rows[] = {
      {"http://127.0.0.1:9/cgi-bin/getdata.fpsp", "names no table-name"},
      {"http://127.0.0.1:9/cgi-bin/editdata.fpsp?table-name=t", "is not one of the script"},
      {"http://127.0.0.1:9", "names no server and script"},
      {"https:///getdata.fpsp?table-name=t", "names no server and script"},
      {"http://h/getdata.fpsp?table-name=t&page=3", "the URL's parameter \"page\" is no setting"},
      {"http://h/getdata.fpsp?table-name=t&table-name=u", "gives \"table-name\" twice"},
      {"http://h/getdata.fpsp?table-name=%zz", "holds a \"%\" that is no %XY"},
  };
  for (const auto& [url, says] : rows) {
    SCOPED_TRACE(url);
    TRun run = MxviewOn({url});
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Err.find(says), std::string::npos) << run.Err;
  }
}

TEST_F(MxviewQueryTest, Schema) {
  // The three number columns describe how the file stores a field, so "_", which has none, leaves
  // them empty. A numeric field without decimals is an integer and one with decimals is a decimal,
  // as "n" (4, 0) and "sum" (8, 2) show. The table format gives the facts of the whole table once,
  // in a line above.
  TRun run = Mxview({"--schema", "--format", "table"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "table: MX.DBFTable, 7 records, code page 1251\n"
            "field  kind     type  width  decimals\n"
            "-----  -------  ----  -----  --------\n"
            "_      text\n"
            "name   text     C     12     0\n"
            "n      integer  N     4      0\n"
            "sum    decimal  N     8      2\n");
  // Over a view standing on the file's view, with a calculated field: the table is found below.
  const std::string outer =
      folder
          .Write("outer.xml", R"(<morvex class="MX.Morvex"><based-on><morvex class="MX.Morvex">)"
                              R"(<table class="MX.DBFTable" file="data.dbf"/></morvex></based-on>)"
                              R"(<calc-fields><field class="MX.MulField" name="twice" source="num")"
                              R"( param="2"/></calc-fields></morvex>)")
          .string();
  // CSV has no such line, so the table's name, record count and code page are repeated in every
  // row. The calculated field comes before the table's own and has no type or width. Count and
  // code page are those of data.dbf, two levels down.
  run = MxviewOn({"--schema", "--format", "csv", outer});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "field,kind,type,width,decimals,table,records,code_page\n"
            "twice,text,,,,MX.DBFTable,3,866\n"
            "_,text,,,,MX.DBFTable,3,866\n"
            "name,text,C,12,0,MX.DBFTable,3,866\n"
            "num,integer,N,4,0,MX.DBFTable,3,866\n");
  // "--" ends the options, and what follows is taken as the file. Columns without a value are null
  // in JSON, not empty texts.
  run = MxviewOn({"--schema", "--format", "jsonl", "--", dbf});
  EXPECT_EQ(run.Out.substr(0, run.Out.find('\n')),
            R"({"field": "_", "kind": "text", "type": null, "width": null, "decimals": null, )"
            R"("table": "MX.DBFTable", "records": 3, "code_page": 866})");
}

// CSV and JSON write a number field's text as a number: a point, no "+", no leading zeros; a
// text that is no number stays a text. The table keeps what the view gives.
TEST_F(MxviewTest, MachineFormatsWriteNumbersAsNumbers) {
  // The values cover the rewriting step by step: "+007.50" loses its sign and leading zeros but
  // keeps the last 0, "-.5" gains the 0 before the point, and "1.2.3" is no number, so it goes
  // through unchanged and is quoted in JSON. The empty one is null there and gives an empty line
  // in the table format.
  TDbfLayout layout;
  layout.Fields = {{"V", 'N', 8, 2}};
  layout.Records = {{"+007.50"}, {"-.5"}, {"3"}, {"1.2.3"}, {""}};
  folder.Write("data.dbf", DbfImage(layout));
  const std::pair<const char*, const char*> formats[] = {
      {"csv", "_,v\n,7.50\n,-0.5\n,3\n,1.2.3\n,\n"},
      {"tsv", "_\tv\n\t7.50\n\t-0.5\n\t3\n\t1.2.3\n\t\n"},
      {"jsonl",
       "{\"_\": \"\", \"v\": 7.50}\n{\"_\": \"\", \"v\": -0.5}\n{\"_\": \"\", \"v\": 3}\n"
       "{\"_\": \"\", \"v\": \"1.2.3\"}\n{\"_\": \"\", \"v\": null}\n"},
      {"table", "_  v\n-  -------\n   +007.50\n   -.5\n   3\n   1.2.3\n\n"},
  };
  for (const auto& [format, expected] : formats) {
    SCOPED_TRACE(format);
    TRun run = Mxview({"--format", format});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, expected);
  }
  // A record whose only value is empty is a record, not an empty line that readers skip.
  EXPECT_EQ(Mxview({"--fields", "v", "--format", "csv"}).Out, "v\n7.50\n-0.5\n3\n1.2.3\n\"\"\n");
  EXPECT_EQ(Mxview({"--fields", "_", "--format", "tsv", "--head", "1"}).Out, "_\n\"\"\n");
}

// A value its field does not take fails the run with the table's message and leaves the file
// as it was, a new record unwritten; a text cut to its field is posted and the cut shown.
TEST_F(MxviewTest, RefusedValuesWriteNothingAndACutTextIsShown) {
  // The whole file is compared after each refused run. For the rows with --new this also shows
  // that no half-filled record was appended, even where the first --set was valid.
  const std::string before = ReadFileBytes(dbf);
  // The values are refused for three reasons: five digits do not fit a width of 4, "abc" is no
  // number, and « and ī have no place in code page 866. Unlike a number, a text that is too long
  // is cut, as the end of this test shows.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--rec", "0", "--set", "num=12345"},
       "TDBFTable.SetFieldValue: значение \"12345\" не помещается в поле \"NUM\" шириной 4"},
      {{"--new", "--set", "name=x", "--set", "num=abc"},
       "TDBFTable.SetFieldValue: значение \"abc\" поля \"NUM\" не является числом"},
      {{"--rec", "0", "--set", "name=«Мира»"},
       "TDBFTable.SetFieldValue: символ U+00AB («) значения поля \"NAME\" не записывается в "
       "кодовой странице cp866"},
      {{"--new", "--set", "name=Rīga"},
       "TDBFTable.SetFieldValue: символ U+012B значения поля \"NAME\" не записывается в кодовой "
       "странице cp866"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TRun run = Mxview(c.args);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find(c.message + "\n"), std::string::npos) << run.Err;
    EXPECT_EQ(ReadFileBytes(dbf), before);
  }

  // The text has 13 + 1 + 7 = 21 characters and the field holds 12, so "Привокзальна" is kept. NUM
  // has no decimals, so 3.5 is stored as 4. The cut is reported on standard error while the run
  // still succeeds and prints its ruid.
  TRun run = Mxview({"--rec", "0", "--set", "name=Привокзальная площадь", "--set", "num=3.5"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "0\n");
  EXPECT_NE(run.Err.find("TDBFTable.SetFieldValue: текст длиной 21 обрезан до ширины поля "
                         "\"NAME\" (12)\n"),
            std::string::npos)
      << run.Err;
  run = Mxview({"--format", "csv", "--head", "1"});
  EXPECT_EQ(run.Out, "_,name,num\n,Привокзальна,4\n");
}

TEST_F(MxviewTest, BadCommandLinesExitWithTwoAndTheUsage) {
  // None of the named files exists. A status of 2 instead of 1 thus shows that the command line is
  // checked before anything is opened. Among the rows: a --set without a record to edit, a --rec
  // without a --set, --rec together with --new, a flag given a value, and an option whose value is
  // missing.
  const std::vector<std::string> rows[] = {{},
                                           {"--bogus", "x.xml"},
                                           {"a.xml", "b.xml"},
                                           {"--head", "x", "a.xml"},
                                           {"--head", "-1", "a.xml"},
                                           {"--format", "xml", "a.xml"},
                                           {"--fields", "a,,b", "a.xml"},
                                           {"--set", "name=x", "a.xml"},
                                           {"--rec", "1", "a.xml"},
                                           {"--rec", "1", "--new", "--set", "a=1", "a.xml"},
                                           {"--set", "=1", "--new", "a.xml"},
                                           {"--count=1", "a.xml"},
                                           {"a.xml", "--lim"}};
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    TRun run = MxviewOn(args);
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("mxview: ", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find("\nusage: mxview [options] (DEFINITION.xml | FILE.dbf | URL)\n"),
              std::string::npos);
  }
  // Asked for, the usage goes to standard output with status 0; after a mistake it goes to
  // standard error, below the message.
  TRun help = MxviewOn({"--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_EQ(help.Out.rfind("usage: mxview", 0), 0u);
  TRun version = MxviewOn({"--version"});
  EXPECT_EQ(version.Code, 0);
  EXPECT_EQ(version.Out, std::string("mxview ") + MorvexVersion() + "\n");
}

// The README's option table has a row for every option that --help lists.
TEST_F(MxviewTest, TheReadmeListsEveryOption) {
  const char* source = std::getenv("MORVEX_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "MORVEX_SOURCE_DIR is not set (ctest sets it)";
  const std::string readme = ReadFileBytes((std::filesystem::path(source) / "README.md").string());
  const std::string help = MxviewOn({"--help"}).Out;
  // Takes an option only where it opens a line of the help after two blanks, so options mentioned
  // inside descriptions are not counted.
  const std::regex option(R"(\n  (--[a-z-]+))");
  int options = 0;
  // The text looked for starts a table row and has no closing backtick, which leaves room for an
  // argument after the option's name.
  for (std::sregex_iterator m(help.begin(), help.end(), option), end; m != end; ++m, ++options)
    EXPECT_NE(readme.find("\n| `" + (*m)[1].str()), std::string::npos) << (*m)[1];
  // If the layout of the help changed, the expression could match nothing and the loop would pass
  // without a check; this bound catches that.
  EXPECT_GT(options, 10);
}

TEST_F(MxviewTest, LibraryFailuresExitWithOne) {
  const std::string missing = (folder.Path() / "missing.xml").string();
  const std::string not_xml = folder.Write("bad.xml", "not xml").string();
  // Well-formed XML with a known class, but its root is a table and not a view, so it fails later
  // than the file that is no XML.
  const std::string no_view =
      folder.Write("table.xml", R"(<table class="MX.DBFTable" file="data.dbf"/>)").string();
  struct {
    std::vector<std::string> args;
    std::string message_start;
  } rows[] = {
      {{missing}, "Не могу открыть файл \"" + missing + "\": No such file or directory"},
      {{not_xml}, "Файл \"" + not_xml + "\" не является документом XML"},
      {{no_view}, "Определение в файле \"" + no_view + "\" не задаёт представление"},
      {{"--lim", R"(<lim><limit class="MX.NoSuchLimit" field="num"/></lim>)", view},
       "Неизвестный класс \"MX.NoSuchLimit\""},
      {{"--fields", "nope", view}, "TMorvex.FieldIdByName: Не могу найти поле \"nope\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message_start);
    TRun run = MxviewOn(row.args);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Err.rfind("mxview: " + row.message_start, 0), 0u) << run.Err;
    // One line end means one line: the message is not repeated and no usage follows it, unlike
    // after a bad command line.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << "printed once: " << run.Err;
  }
}

TEST_F(MxviewTest, RegistryViewsCanBeBasedOn) {
  // The registry lies in a folder of its own and names the table as "../data.dbf", so the path
  // must be resolved from the registry's place and not from that of the definition based on it.
  folder.Write("reg/views.xml",
               R"(<views><view name="base" remote="0"><morvex class="MX.Morvex">)"
               R"(<table class="MX.DBFTable" file="../data.dbf"/></morvex></view></views>)");
  // This definition has no table, only the name "base". Without the registry there would be
  // nothing to read.
  const std::string on_base =
      folder.Write("on_base.xml", R"(<morvex class="MX.Morvex" based-on="base"/>)").string();
  const std::string registry = (folder.Path() / "reg/views.xml").string();
  TRun run = MxviewOn({"--registry", registry, on_base});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, kCsv);
  EXPECT_EQ(run.Err, "");

  // Opening a registered view is an informational line: shown only with --verbose.
  run = MxviewOn({"--verbose", "--registry", registry, "--count", on_base});
  EXPECT_EQ(run.Out, "3\n");
  EXPECT_NE(run.Err.find("Открытие \"base\"\n"), std::string::npos) << run.Err;

  // A dBASE file is no registry; the run must fail rather than go on without registered views.
  run = MxviewOn({"--registry", (folder.Path() / "data.dbf").string(), on_base});
  EXPECT_EQ(run.Code, 1);
}

TEST_F(MxviewTest, DebugTurnsOnTheTrace) {
  // The limit leaves out nothing: 12 and 7 are at least 1, and the missing number passes. The
  // count is therefore 3, and the two runs differ only in the trace, which quotes the limit text
  // as it was given.
  const std::string lim = R"(<lim><limit class="MX.IntLimit" field="num" min="1"/></lim>)";
  EXPECT_EQ(Mxview({"--count", "--lim", lim}).Err, "");
  TRun run = Mxview({"--debug", "--count", "--lim", lim});
  EXPECT_EQ(run.Out, "3\n");
  EXPECT_NE(run.Err.find(".Set_LimXML: " + lim), std::string::npos) << run.Err;
}

TEST_F(MxviewTest, TheBundledExampleRuns) {
  const char* source = std::getenv("MORVEX_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "MORVEX_SOURCE_DIR is not set (ctest sets it)";
  // The definitions are copied and the table is generated beside them, in the test's folder, so
  // they find it by name and nothing is written into the source tree.
  const std::filesystem::path examples = std::filesystem::path(source) / "examples";
  const std::string xml = (folder.Path() / "streets.xml").string();
  std::filesystem::copy_file(examples / "streets.xml", xml);
  TRun made =
      RunProgram(MAKE_DBF_PATH,
                 {(examples / "streets.txt").string(), (folder.Path() / "streets.dbf").string()},
                 folder.Path());
  // Without the generated table each later check would fail for the same reason, so the test ends
  // here and shows what the generator printed.
  ASSERT_EQ(made.Code, 0) << made.Err;
  TRun run = MxviewOn({"--fields", "street,house", xml});
  EXPECT_EQ(run.Code, 0) << run.Err;
  // Only the first four of the seven records are compared, enough to show the order: streets by
  // name, and within "Ленина" the houses 2, 2а, 12, by number rather than as plain text, which
  // would put 12 first.
  EXPECT_EQ(run.Out.rfind("street,house\nЛенина,2\nЛенина,2а\nЛенина,12\nМира,9\n", 0), 0u)
      << run.Out;
  EXPECT_EQ(MxviewOn({"--count", xml}).Out, "7\n");

  // The README's first view, over the same file.
  const std::string first = (folder.Path() / "first_view.xml").string();
  std::filesystem::copy_file(examples / "first_view.xml", first);
  run = MxviewOn({"--format", "csv", "--fields", "street,house,flat", first});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "street,house,flat\nЛенина,2а,17\nМира,101,44\nСадовая,7/1,12\n");
}

}  // namespace
}  // namespace morvex
