// mxserve: the server of the scripts "getdata.fpsp" and "editdata.fpsp" over a SQLite file or
// a MariaDB database, and `mxserve import`, which fills a table from a view definition.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "importer.h"
#include "morvex/errors.h"
#include "morvex/version.h"
#include "mysql_url.h"
#include "options.h"
#include "server_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (int i = 1; i < argc; ++i) mxserve::HideUrlPassword(argv[i]);
  mxserve::TCommandLine cl;
  try {
    cl = mxserve::ParseCommandLine(args);
  } catch (const mxserve::EUsage& e) {
    std::fprintf(stderr, "mxserve: %s\n%s", e.what(), mxserve::kUsage);
    return 2;
  }
  if (cl.Help) {
    std::fputs(mxserve::kUsage, stdout);
    return 0;
  }
  if (cl.Version) {
    std::printf("mxserve %s\n", morvex::MorvexVersion());
    return 0;
  }
  try {
    if (cl.Import) {
      std::printf("%s\n", mxserve::RunImport(cl.ImportOptions).c_str());
      return 0;
    }
    return mxserve::RunServer(cl.Serve);
  } catch (const morvex::EMorvexError& e) {
    std::fprintf(stderr, "mxserve: %s\n", e.MessageUtf8().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mxserve: %s\n", e.what());
  }
  return 1;
}
