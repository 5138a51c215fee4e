#include "error_text.h"

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace mxview {

using morvex::operator""_w;

std::string FailureLine(std::string_view message) {
  // What the remote table writes before the body of an "X-Status: -ERR" answer.
  const std::string marker = std::string(u8"Скрипт вернул ошибку:"_w) + "\r\n";
  std::string shown(message);
  const size_t at = message.find(marker);
  const size_t body = at + marker.size();
  const size_t end = at == std::string_view::npos ? at : message.find("</error>", body);
  if (end != std::string_view::npos) {
    const size_t after = end + std::string_view("</error>").size();
    try {
      morvex::TComPtr<morvex::IXmlNode> answer =
          morvex::CreateDOMDocument(message.substr(body, after - body));
      std::string code, text;
      if (morvex::GetNodeValue(answer.Get(), "//error/code", code) &&
          morvex::GetNodeValue(answer.Get(), "//error/message", text))
        shown = std::string(message.substr(0, at)) + std::string(u8"Скрипт вернул ошибку "_w) +
                morvex::Trim(code) + ": " + text + std::string(message.substr(after));
    } catch (const morvex::EMorvexError&) {
      // Not the answer's XML after all: the message is shown as it is.
    }
  }
  return "mxview: " + morvex::Win1251ToUtf8(shown);
}

}  // namespace mxview
