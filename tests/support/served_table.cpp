/*
 * Turns a record layout into a served table: the constructor writes a dBASE file and an XML
 * definition naming it, then has mxserve import them. Start launches a new process over that same
 * database on each call. A failed import throws, so an object that exists has been through a
 * successful one.
 */
#include "support/served_table.h"

#include <stdexcept>

namespace morvex::testing {

TServedTable::TServedTable(std::string mxserve, TBackend backend, const TDbfLayout& layout)
    : FMxserve(std::move(mxserve)) {
  FFolder.Write("streets.dbf", DbfImage(layout));
  const std::string encoding =
      layout.Encoding == TDbfEncoding::Win1251 ? R"( encoding="windows-1251")" : "";
  // The definition names the dBASE file without a folder, so both are written side by side.
  const std::string definition =
      FFolder
          .Write("streets.xml", R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" )"
                                R"(file="streets.dbf")" +
                                    encoding + "/></morvex>")
          .string();
  if (backend == TBackend::Sqlite) {
    FDatabase = {"--sqlite", (FFolder.Path() / "data.db").string()};
  } else {
    const std::optional<std::string> url = MariaDbTestUrl();
    if (!url) throw std::runtime_error(std::string(kNoMariaDb));
    FMaria = std::make_unique<TMariaDbTestDatabase>(*url, "served");
    FDatabase = {"--mysql", FMaria->Url()};
  }
  TProgramRun run = RunProgram(
      FMxserve, {"import", FDatabase[0], FDatabase[1], "--table", "streets", definition});
  if (run.Status != 0) throw std::runtime_error("import failed: " + run.Err);
}

std::unique_ptr<TMxserveProcess> TServedTable::Start(std::vector<std::string> args,
                                                     const std::vector<std::string>& env) const {
  // The database's option and value go in front, leaving the caller's arguments in their own
  // order.
  args.insert(args.begin(), FDatabase.begin(), FDatabase.end());
  return std::make_unique<TMxserveProcess>(FMxserve, args, env);
}

}  // namespace morvex::testing
