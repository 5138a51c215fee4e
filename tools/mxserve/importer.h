// `mxserve import`: copies the records of a view into a new table of the database.
#pragma once

#include <string>

#include "options.h"

namespace mxserve {

// Opens the view of the definition file, makes the table and fills it in one transaction;
// gives a line for the user ("imported N records into TABLE"). Column types come from the
// values: a field whose values are all integers becomes an integer column, one whose values
// are all decimals with at most 4 fraction digits an exact decimal column, any other a text
// column; an empty value is NULL in a numeric column. The key column numbers the records
// from 1, unless the view has a field of that name, whose values must then be distinct
// integers. Fails (std::runtime_error or morvex::EMorvexError) with the reason; an existing
// table is never touched.
std::string RunImport(const TImportOptions& options);

}  // namespace mxserve
