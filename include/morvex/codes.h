// The numbers the library hands out beside its texts: the codes a remote table notifies its
// event receiver of, the identifiers of the logging jobs it starts, and the help contexts its
// errors carry. Each is the number the system has always used, so that hosts written for it
// read them unchanged.
#pragma once

#include <cstdint>

namespace morvex {

// IMorvexEventReceiver::Notify's code (one byte), sent by a remote table on the thread of the
// call.
enum class TNotifyCode : uint8_t {
  // A fetch of the record index or of record data begins.
  FetchBegins = 2,
  // That fetch ended, well or not.
  FetchEnded = 3,
  // A server call failed: it was logged (kLogFailure) and EAbort follows.
  CallFailed = 4,
};

// Job identifiers (BeginJob, morvex/logging.h).
// A view's filtering pass, in the trace (-debug): its limits tested record by record.
inline constexpr int32_t kFilterJob = 0x4D580001;
// The same pass's limits that answer from a limit index file (RecIdMeets), in the trace.
inline constexpr int32_t kRecIdMeetsJob = 0x4D580002;
// Opening a limit index file, in the trace.
inline constexpr int32_t kLimIndexJob = 0x4D580003;
// One call of a remote table's server script.
inline constexpr int32_t kServerCallJob = 84375012;
// The packer's CRC-32 of an unpacked answer.
inline constexpr int32_t kPackedCrcJob = 252;

// Help contexts (EMorvexError::HelpContext); 0 for every other error.
// A remote table's data answer held other records than the keys it asked for, or another
// number of them (the server's records changed since their keys were fetched); the error's
// code is the same number. A view fetches its keys again and reads once more.
inline constexpr int32_t kStaleDataHelpContext = -10;

}  // namespace morvex
