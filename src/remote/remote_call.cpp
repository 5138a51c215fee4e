// TRemoteTable: one exchange with a server script, its log lines and its failure path.
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "morvex/base64.h"
#include "morvex/codes.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "remote/packer.h"
#include "remote/remote_table.h"

// Runs one call of a server script over HTTP. GetURL picks a client, builds the address and the
// query, sends them, and passes the answer through UnpackIfNeeded. An EMorvexError raised during
// the exchange or the unpacking ends in FailCall, which logs it, notifies and throws EAbort. Such
// a failure also sets FOffline, and GetURL then returns false without a call until the flag is
// cleared, as CancelChanges does.
MX_UNIT("URemoteTable");

namespace morvex {

namespace {

// The reading of an answer stopped by its reader's failure.
struct TReadStopped {};

// The body of a success answer to a reader as it arrives, but for a "PACK" answer, held whole
// to be unpacked. `checked`: the answer counts as a success only with status 200 and
// "X-Status: +OK" (the default client); any answer does otherwise.
class TAnswerStream final : public IBodyConsumer {
 public:
  TAnswerStream(const std::function<void(std::string_view)>& read, bool checked)
      : FRead(read), FChecked(checked) {}

  bool Accepts(int32_t status, std::string_view headers) override {
    return !FChecked || (status == 200 && SameAsciiText(HeaderValue(headers, "X-Status"), "+OK"));
  }
  void Take(std::string_view bytes) override {
    if (FDecided && !FPacked) return Pass(bytes);
    FHeld.append(bytes);
    if (FDecided || FHeld.size() < kPackSignature.size()) return;
    // The signature decides.
    FDecided = true;
    FPacked = IsPacked(FHeld);
    if (!FPacked) Pass(std::exchange(FHeld, {}));
  }
  // The bytes held: a packed answer, or the start of one too short for the signature.
  std::string TakeHeld() { return std::move(FHeld); }
  bool Packed() const { return FPacked; }
  std::exception_ptr Failure;

 private:
  void Pass(std::string_view bytes) {
    try {
      FRead(bytes);
    } catch (...) {
      Failure = std::current_exception();
      throw TReadStopped();
    }
  }

  const std::function<void(std::string_view)>& FRead;
  const bool FChecked;
  bool FDecided = false, FPacked = false;
  std::string FHeld;
};

// A streamed answer ends with the trailer "X-Status": "+OK", or "-ERR" with "X-Error" holding
// the Base64 of the failure answer's body. A trailer announced but missing is a cut answer.
void CheckTrailer(const THttpAnswer& received) {
  const std::string announced = AnsiUpperCase(HeaderValue(received.Headers, "Trailer"));
  if (announced.find("X-STATUS") == std::string::npos) return;
  const std::string status = HeaderValue(received.Trailers, "X-Status");
  if (SameAsciiText(status, "+OK")) return;
  if (!SameAsciiText(status, "-ERR"))
    throw EMorvexError(
        std::string(u8"Ответ сервера оборван: в его окончании нет поля \"X-Status\""_w));
  std::string body;
  try {
    body = DecodeBase64(HeaderValue(received.Trailers, "X-Error"));
  } catch (const EMorvexError&) {
    // An unreadable failure text: the failure is told without it.
  }
  CheckAndGetResponseDataNode("X-Status: -ERR", body);
}

}  // namespace

bool TRemoteTable::GetURL(std::string_view params, std::string_view log_suffix,
                          std::string_view script, std::string& answer, std::string* headers) {
  return Call(params, log_suffix, script, &answer, headers, nullptr);
}

bool TRemoteTable::GetURL(std::string_view params, std::string_view log_suffix,
                          std::string_view script, const TAnswerReader& read) {
  return Call(params, log_suffix, script, nullptr, nullptr, &read);
}

bool TRemoteTable::Call(std::string_view params, std::string_view log_suffix,
                        std::string_view script, std::string* answer, std::string* headers,
                        const TAnswerReader* read) {
  if (FOffline) return false;

  // A client made here gets the proxy; the alternative client lives for this call only.
  std::unique_ptr<THttpClient> alternative;
  if (FUseAltClient || !FDefaultClient) {
    THttpClientSettings settings = FHttp;
    settings.ProxyBasicAuth = !FUseAltClient;
    auto client = std::make_unique<THttpClient>(settings);
    if (FHttp.Proxy.Enabled)
      LogMsgFmt(kLogInfo, u8"Используется Proxy: host=%s, port=%d, login=%s"_w,
                {FHttp.Proxy.Host, FHttp.Proxy.Port, FHttp.Proxy.Login});
    (FUseAltClient ? alternative : FDefaultClient) = std::move(client);
  }
  THttpClient& client = FUseAltClient ? *alternative : *FDefaultClient;

  const std::string url =
      NodeAsStrOrDie(FGetData.Get(), "host") + FScriptFolder + std::string(script);
  std::string query = "table-name=" + UrlEncode(FTableName) + "&" + std::string(params);
  // The log shows the session number as "***": it is a credential.
  std::string shown = query;
  if (NodeAsBoolean(FGetData.Get(), "//aaa/@enabled", false)) {
    const std::string login =
        "&login=" + UrlEncode(EncodeBase64(NodeAsStr(FGetData.Get(), "//aaa/login", ""))) + "&sid=";
    const std::string sid = UpperHex(NodeAsInt(FGetData.Get(), "//aaa/sid", 0));
    query += login + sid + "&" + FIdentity;
    shown += login + "***&" + FIdentity;
  }
  BeginJob(kServerCallJob, u8"Получение данных с сервера..."_w, 100);
  LogMsgFmt(kLogInfo, u8"Вызов \"%s?%s\"%s..."_w, {url, UrlDecode(shown), log_suffix});

  // A server that answers code 9 (busy) or 10 (its database unreachable) did nothing: the call
  // is made again, up to the retries, after a pause that doubles each time; an answer read in
  // part already is not.
  for (int32_t attempt = 0;; ++attempt) {
    std::optional<TAnswerStream> stream;
    if (read) stream.emplace(*read, !FUseAltClient);
    IBodyConsumer* consumer = stream ? &*stream : nullptr;
    // The answer as a whole, for `answer`, or for `read` when it did not come in pieces.
    std::string whole;
    THttpAnswer received;
    auto end_job = [&] {
      EndJobFmt(kServerCallJob, kLogJobDone, u8"Вызов завершен, получено %d байт"_w,
                {static_cast<long long>(received.Received)});
    };
    try {
      if (FUseAltClient) {
        try {
          client.Send(FGetRequest ? "GET" : "POST", url + "?" + query, {}, received, consumer);
        } catch (const ESocketError& e) {
          throw EMorvexError(Format("SockError: \"%s\"", {e.Message()}));
        }
      } else {
        try {
          if (FGetRequest)
            client.Send("GET", url + "?" + query, {}, received, consumer);
          else
            client.Send("POST", url, query, received, consumer);
        } catch (const ESocketError& e) {
          throw ESocketError(std::string(kRemoteTableClass) + ".GetURL: " + e.Message(), e.Code());
        }
        if (received.Status != 200)
          throw EMorvexError(Format("%d (%s)", {received.Status, received.StatusText}));
        if (!received.Consumed) CheckAndGetResponseDataNode(received.Headers, received.Body);
      }
      CheckTrailer(received);
      if (!received.Consumed)
        whole = UnpackIfNeeded(std::move(received.Body));
      else if (stream->Packed())
        whole = UnpackIfNeeded(stream->TakeHeld());
      if (headers) *headers = std::move(received.Headers);
      end_job();
    } catch (const TReadStopped&) {
      end_job();
      std::rethrow_exception(stream->Failure);
    } catch (const EMorvexError& e) {
      const bool may_retry = e.Code() == kServerBusyCode || e.Code() == kServerUnreachableCode;
      if (may_retry && attempt < FRetries && !received.Consumed &&
          !dynamic_cast<const ESocketError*>(&e)) {
        const int32_t pause = RetryPause(attempt);
        LogMsgFmt(kLogInfo, u8"Сервер не выполнил вызов (код %d), повтор через %d мс (%d из %d)"_w,
                  {e.Code(), pause, attempt + 1, FRetries});
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        continue;
      }
      FailedCall(url, e.ClassName(), e.Message(), e.Code());
    } catch (const std::bad_alloc&) {
      FailedCall(url, "EOutOfMemory",
                 std::string(u8"не хватило памяти, чтобы принять ответ сервера"_w), 0);
    }
    if (answer) {
      *answer = std::move(whole);
    } else if (!received.Consumed || stream->Packed()) {
      (*read)(whole);
    } else if (std::string rest = stream->TakeHeld(); !rest.empty()) {
      (*read)(rest);  // an answer shorter than the signature
    }
    return true;
  }
}

int32_t TRemoteTable::RetryPause(int32_t attempt) {
  thread_local std::mt19937 random(std::random_device{}());
  const double base = static_cast<double>(FRetryPauseMs) * std::ldexp(1.0, attempt);
  return static_cast<int32_t>(base * std::uniform_real_distribution<double>(0.5, 1.5)(random));
}

void TRemoteTable::FailedCall(const std::string& url, std::string_view failure_class,
                              const std::string& message, int32_t code) {
  // The server's refusal of an edit of a record changed meanwhile, and its report of an edit
  // whose outcome it does not know, are answers like any other: the connection is sound and
  // the table stays online, to read the record again.
  if (code != kRecordChangedCode && code != kOutcomeUnknownCode) {
    FDefaultClient.reset();
    FOffline = true;
  }
  EndJob(kServerCallJob, kLogJobFailed, u8"Вызов завершен с ошибкой"_w);
  FailCall(Format(u8"Во время вызова \"%s\" произошла ошибка %s: \"%s\""_w,
                  {url, failure_class, message}),
           code, 0);
}

void TRemoteTable::ReadAnswer(std::string_view method, std::string_view request, size_t size,
                              const std::function<void()>& read) {
  try {
    read();
  } catch (const std::bad_alloc&) {
    throw EMorvexError(RemoteTableMessage(
        method,
        Format(u8": не хватило памяти, чтобы прочитать ответ сервера на запрос %s (%d байт)"_w,
               {request, static_cast<long long>(size)})));
  }
}

std::string TRemoteTable::UnpackIfNeeded(std::string received) {
  MX_ASSERT(FPacker);
  if (!IsPacked(received)) return received;
  // The answer's bound holds for the packed bytes and the unpacked ones together, which are
  // in memory at once.
  std::string unpacked;
  UnpackStream(*FPacker, received, unpacked,
               FHttp.MaxAnswer > received.size() ? FHttp.MaxAnswer - received.size() : 0);
  if (FPacker->ResultText().empty()) return received;
  return unpacked;
}

void TRemoteTable::FailCall(const std::string& message, int32_t code, int32_t help_context) {
  LogMsg(kLogFailure, message);
  Notify(TNotifyCode::CallFailed);
  throw EAbort(message, code, help_context);
}

}  // namespace morvex
