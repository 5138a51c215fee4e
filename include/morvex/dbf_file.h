// Mending a dBASE file that an interrupted append left behind.
//
// An append writes the new record, then the end-of-file mark, then raises the header's record
// count. A writer killed between the record and the header leaves a file that holds one whole
// record more than its header counts; the table then refuses every later append with
// "TDBFTable.PostChanges: : dbf_header.RecordCount < FRecordCount", so that no record is
// overwritten on a guess. Once the file has been looked at, the count is set right with
// RepairDbfRecordCount (mxview --repair-count).
#pragma once

#include <cstdint>
#include <string>

#include "morvex/export.h"
#include "morvex/interfaces.h"

namespace morvex {

// Sets the record count in the header of the dBASE file that the view `mx` reads (its own
// table must be a dBASE table) to the number of whole records the file holds behind its
// header, and gives that number, with the file's name (Windows-1251) in `file_name`. Works
// under the lock a post takes, so that no append runs meanwhile, and refreshes the table
// afterwards. Fails with "Представление не читает файл dBASE" for a view over anything else,
// with "TDBFTable.RepairRecordCount: Не удалось открыть файл \"<file>\": <system message>"
// (as a post fails) for a file that cannot be opened or that another writer holds, and with
// another "TDBFTable.RepairRecordCount: ..." message for a file whose header states no record
// length or that cannot be read or written.
MORVEX_API int32_t RepairDbfRecordCount(IMorvex& mx, std::string& file_name);

}  // namespace morvex
