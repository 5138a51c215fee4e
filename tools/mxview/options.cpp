/*
 * Turns the command line into one TOptions record in two stages. A loop over argv recognises each
 * option, converts its value at once through a small parser and gathers the remaining arguments as
 * definition names. Checks that need the whole command line, such as options that exclude each
 * other, run only after the loop, so the order of the options does not matter to them. Errors
 * found here are raised as EUsage with a message that names the option or argument at fault.
 */
#include "options.h"

#include <charconv>
#include <string_view>

#include "morvex/errors.h"
#include "morvex/text.h"

namespace mxview {

// The extern declaration in options.h gives this constant external linkage; without it a const at
// namespace scope would be private to this file. Nothing ties the text to the parser, so a new
// option has to be added here, in the loop of ParseOptions and, if it clashes with others, in the
// checks after the loop.
const char* const kUsage =
    "usage: mxview [options] (DEFINITION.xml | FILE.dbf | URL)\n"
    "  URL: http://HOST:PORT/cgi-bin/getdata.fpsp?table-name=T[&fetch-count=N...]\n"
    "  --where EXPR        keep the records that meet EXPR: flat >= 10 and street like '%мир%'\n"
    "  --order-by LIST     order by these fields: street, flat desc\n"
    "  --explain           print the limit and sort texts instead of the records\n"
    "  --lim XML           set the view's limit text\n"
    "  --sort XML          set the view's sort text\n"
    "  --fields a,b        these fields, in this order (default: every field)\n"
    "  --format F          table, csv, tsv, json or jsonl (default: table on a terminal,\n"
    "                      csv otherwise)\n"
    "  --schema            the fields with their kinds (and dBASE types), and the table\n"
    "  --head N            at most N records\n"
    "  --count             only the number of records\n"
    "  --ruid              a first column \"ruid\"\n"
    "  --registry FILE     register the <views> of FILE before opening the definition\n"
    "  --rec N | --new     edit the record at position N, or a new record ...\n"
    "  --set field=value   ... setting these fields, then post it and print its ruid\n"
    "  --marks XML         mark the records a <marked> text lists, right after opening\n"
    "  --only-marked       show only the marked records\n"
    "  --find field=value  print the ruid of the record with that key (empty line: none)\n"
    "  --write-lim-index id,amount:currency,code:byte\n"
    "                      write the limit index file of the view's data file for these\n"
    "                      fields (keys integer by default) and print its name\n"
    "  --repair-count      set the record count in the header of the view's dBASE file\n"
    "                      to the whole records it holds, and print that number\n"
    "  --debug             the library's trace, and every logging line on stderr\n"
    "  --verbose           every logging line on stderr\n"
    "  --help, -h          these lines\n"
    "  --version           the library's version\n";

namespace {

// Converts the text to Windows-1251 before the library parses it, and rethrows a library error as
// EUsage, so that a bad field list reaches the caller like any other malformed option.
std::vector<morvex::TLimIndexField> ParseLimIndexOption(std::string_view text) {
  try {
    return morvex::ParseLimIndexFields(morvex::Utf8ToWin1251(text));
  } catch (const morvex::EMorvexError& e) {
    throw EUsage("--write-lim-index: " + e.MessageUtf8());
  }
}

// T sets the upper limit: 2147483648 passes as int64_t for --head but is out of range as int32_t
// for --rec.
template <class T>
T ParseNumber(std::string_view option, std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end test is what refuses "10x".
  // Empty text and overflow come back in ec, and "-1" parses and then fails the sign test.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0)
    throw EUsage(std::string(option) + " needs a number of 0 or more, not \"" + std::string(text) +
                 "\"");
  return v;
}

// The match is exact, so "CSV" is refused. TOptions::Format stays unset when the option is
// missing, which keeps "no choice made" apart from every named format.
TOutputFormat ParseFormat(std::string_view text) {
  if (text == "table") return TOutputFormat::Table;
  if (text == "csv") return TOutputFormat::Csv;
  if (text == "tsv") return TOutputFormat::Tsv;
  if (text == "json") return TOutputFormat::Json;
  if (text == "jsonl") return TOutputFormat::Jsonl;
  throw EUsage("--format is table, csv, tsv, json or jsonl, not \"" + std::string(text) + "\"");
}

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // For the last name comma is npos, and substr cuts the oversized count to what is left. A
    // trailing comma, as in "a,", leaves start at the end of the text and yields an empty name,
    // which is refused.
    std::string_view name = morvex::TrimView(text.substr(start, comma - start));
    if (name.empty()) throw EUsage("--fields needs names separated by commas");
    fields.emplace_back(name);
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// Only the first "=" separates: "note=a=b" gives the name "note" and the value "a=b". The name is
// trimmed, while the value keeps its blanks and may be empty.
std::pair<std::string, std::string> ParseAssignment(std::string_view option,
                                                    std::string_view assignment) {
  size_t eq = assignment.find('=');
  std::string_view name =
      morvex::TrimView(assignment.substr(0, eq == std::string_view::npos ? 0 : eq));
  if (eq == std::string_view::npos || name.empty())
    throw EUsage(std::string(option) + " needs field=value, not \"" + std::string(assignment) +
                 "\"");
  return {std::string(name), std::string(assignment.substr(eq + 1))};
}

}  // namespace

TOptions ParseOptions(int argc, const char* const* argv) {
  TOptions o;
  bool options_ended = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" falls in here and counts as a definition name. Something like "-x" is refused
    // below unless "--" came before it.
    if (options_ended || arg.size() < 2 || arg.substr(0, 2) != "--") {
      if (arg == "-h") {
        o.Help = true;
        continue;
      }
      if (!options_ended && arg.size() > 1 && arg[0] == '-')
        throw EUsage("unknown option " + std::string(arg));
      files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Cutting at the first "=" leaves later ones in the value, so "--set=flat=5" gives "--set" and
    // "flat=5". "--lim=" yields an empty value that is present, which differs from no inline
    // value.
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    auto flag = [&] {
      if (inline_value) throw EUsage(std::string(name) + " takes no value");
    };
    // Moves i past the argument it takes, so a branch must call it only once. The next argument is
    // taken as it stands, even when it begins with "--".
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) throw EUsage(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (name == "--where") {
      o.Where = ParseWhere(value());
    } else if (name == "--order-by") {
      o.OrderBy = ParseOrderBy(value());
    } else if (name == "--explain") {
      flag();
      o.Explain = true;
    } else if (name == "--schema") {
      flag();
      o.Schema = true;
    } else if (name == "--lim") {
      o.Lim = std::string(value());
    } else if (name == "--sort") {
      o.Sort = std::string(value());
    } else if (name == "--fields") {
      o.Fields = SplitFields(value());
    } else if (name == "--format") {
      o.Format = ParseFormat(value());
    } else if (name == "--head") {
      o.Head = ParseNumber<int64_t>(name, value());
    } else if (name == "--count") {
      flag();
      o.Count = true;
    } else if (name == "--ruid") {
      flag();
      o.Ruid = true;
    } else if (name == "--registry") {
      o.Registry = std::string(value());
    } else if (name == "--rec") {
      o.Rec = ParseNumber<int32_t>(name, value());
    } else if (name == "--new") {
      flag();
      o.New = true;
    } else if (name == "--set") {
      // This option adds up over the command line, in the order given; the options that hold a
      // single value keep the last one.
      o.Sets.push_back(ParseAssignment(name, value()));
    } else if (name == "--find") {
      o.Find = ParseAssignment(name, value());
    } else if (name == "--write-lim-index") {
      o.WriteLimIndex = ParseLimIndexOption(value());
    } else if (name == "--repair-count") {
      flag();
      o.RepairCount = true;
    } else if (name == "--marks") {
      o.Marks = std::string(value());
    } else if (name == "--only-marked") {
      flag();
      o.OnlyMarked = true;
    } else if (name == "--debug") {
      flag();
      o.Debug = true;
    } else if (name == "--verbose") {
      flag();
      o.Verbose = true;
    } else if (name == "--help") {
      flag();
      o.Help = true;
    } else if (name == "--version") {
      flag();
      o.Version = true;
    } else {
      throw EUsage("unknown option " + std::string(name));
    }
  }
  // Leaves before the remaining checks, so that --help and --version work without a definition
  // file. Source is still unset in that case.
  if (o.Help || o.Version) return o;
  if (files.size() != 1)
    throw EUsage(files.empty() ? "no definition file" : "more than one definition file");
  o.Source = ParseSource(files.front());
  // Rec is tested for presence and not for its number, so --rec 0 counts as given.
  if (o.Rec && o.New) throw EUsage("--rec and --new exclude each other");
  if ((o.Rec || o.New) && o.Sets.empty()) throw EUsage("--rec and --new need at least one --set");
  if (!o.Rec && !o.New && !o.Sets.empty()) throw EUsage("--set needs --rec or --new");
  if (o.Where && o.Lim) throw EUsage("--where and --lim exclude each other");
  if (o.OrderBy && o.Sort) throw EUsage("--order-by and --sort exclude each other");
  const bool filters = o.Lim || o.Sort || o.Where || o.OrderBy;
  const bool acts = o.Rec || o.New || o.Find || o.Count || o.Marks || o.OnlyMarked;
  for (const auto& [alone, option] :
       {std::pair{!o.WriteLimIndex.empty(), "--write-lim-index"},
        std::pair{o.RepairCount, "--repair-count"}, std::pair{o.Schema, "--schema"}}) {
    // The sum includes the option being checked, so a value above 1 means that a second of these
    // three is present. With --schema and --repair-count it is 2, and the message names
    // --repair-count, the first of them in the list.
    const int others = !o.WriteLimIndex.empty() + o.RepairCount + o.Schema;
    if (alone && (filters || acts || o.Explain || others > 1))
      throw EUsage(std::string(option) +
                   " goes with no option that filters, marks, edits or counts");
  }
  if (o.Explain && acts) throw EUsage("--explain goes with no option that marks, edits or counts");
  if (o.Explain && !filters) throw EUsage("--explain needs --where, --order-by, --lim or --sort");
  return o;
}

}  // namespace mxview
