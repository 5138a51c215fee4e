// TRemoteTable: one exchange with a server script, its log lines and its failure path.
#include <memory>

#include "morvex/base64.h"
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

constexpr int32_t kCallJob = 84375012;

}  // namespace

bool TRemoteTable::GetURL(std::string_view params, std::string_view log_suffix,
                          std::string_view script, std::string& answer) {
  if (FOffline) return false;

  // A client made here gets the proxy; the alternative client lives for this call only.
  std::unique_ptr<THttpClient> alternative;
  // The default client is made on first need and kept, so that later calls can reuse its
  // connection.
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
  // `params` goes in as it stands, so the caller must have encoded its values, as PostChanges
  // does.
  std::string query = "table-name=" + UrlEncode(FTableName) + "&" + std::string(params);
  // The log shows the session number as "***": it is a credential.
  std::string shown = query;
  if (NodeAsBoolean(FGetData.Get(), "//aaa/@enabled", false)) {
    // Base64 text may hold "+", which would be decoded as a space, so it is URL-encoded as well. A
    // session number of 255 travels as "FF".
    const std::string login =
        "&login=" + UrlEncode(EncodeBase64(NodeAsStr(FGetData.Get(), "//aaa/login", ""))) + "&sid=";
    const std::string sid = UpperHex(NodeAsInt(FGetData.Get(), "//aaa/sid", 0));
    query += login + sid + "&" + FIdentity;
    shown += login + "***&" + FIdentity;
  }
  BeginJob(kCallJob, u8"Получение данных с сервера..."_w, 100);
  LogMsgFmt(kLogInfo, u8"Вызов \"%s?%s\"%s..."_w, {url, UrlDecode(shown), log_suffix});

  try {
    THttpAnswer received;
    if (FUseAltClient) {
      try {
        client.Send(FGetRequest ? "GET" : "POST", url + "?" + query, {}, received);
      } catch (const ESocketError& e) {
        throw EMorvexError(Format("SockError: \"%s\"", {e.Message()}));
      }
    } else {
      try {
        if (FGetRequest)
          client.Send("GET", url + "?" + query, {}, received);
        else
          client.Send("POST", url, query, received);
      } catch (const ESocketError& e) {
        throw ESocketError(std::string(kRemoteTableClass) + ".GetURL: " + e.Message(), e.Code());
      }
      // A 404 fails here as "404 (Not Found)", before the headers and body are examined.
      if (received.Status != 200)
        throw EMorvexError(Format("%d (%s)", {received.Status, received.StatusText}));
      CheckAndGetResponseDataNode(received.Headers, received.Body);
    }
    // Taken before the body is moved away, so the log tells the bytes received, not the unpacked
    // length.
    const size_t size = received.Body.size();
    answer = UnpackIfNeeded(std::move(received.Body));
    EndJobFmt(kCallJob, kLogJobDone, u8"Вызов завершен, получено %d байт"_w,
              {static_cast<long long>(size)});
  } catch (const EMorvexError& e) {
    // The kept client goes too, so the next call that gets past FOffline starts with a new one.
    FDefaultClient.reset();
    alternative.reset();
    FOffline = true;
    EndJob(kCallJob, kLogJobFailed, u8"Вызов завершен с ошибкой"_w);
    FailCall(Format(u8"Во время вызова \"%s\" произошла ошибка %s: \"%s\""_w,
                    {url, e.ClassName(), e.Message()}),
             e.Code(), 0);
  }
  return true;
}

std::string TRemoteTable::UnpackIfNeeded(std::string received) {
  MX_ASSERT(FPacker);
  if (!IsPacked(received)) return received;
  std::string unpacked;
  UnpackStream(*FPacker, received, unpacked);
  // When the packer reports no result, the received bytes are handed on as they came.
  if (FPacker->ResultText().empty()) return received;
  return unpacked;
}

void TRemoteTable::FailCall(const std::string& message, int32_t code, int32_t help_context) {
  LogMsg(kLogFailure, message);
  Notify(4);
  throw EAbort(message, code, help_context);
}

}  // namespace morvex
