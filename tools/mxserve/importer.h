// `mxserve import`: copies the records of a view into a new table of the database.
#pragma once

#include <string>

#include "options.h"

namespace mxserve {

// Reads the records of the view of the definition file, or of the CSV file (a header row of
// names, then the records; UTF-8), makes the table and fills it in one transaction; gives a
// line for the user ("imported N records into TABLE"). Column types come from the values: a
// field whose values are all integers becomes an integer column, one whose values are all
// decimals with at most 4 fraction digits an exact decimal column (a CSV file's with a point,
// a view's with the library's decimal mark), any other a text column; an empty value is NULL
// in a numeric column. The key column numbers the records from 1, unless the source has a
// field of that name, whose values must then be distinct integers, kept as they are (0 and
// negative keys too). Fails (std::runtime_error or morvex::EMorvexError) with the reason; an
// existing table is never touched, and a SQLite file that the import made is removed again.
std::string RunImport(const TImportOptions& options);

}  // namespace mxserve
