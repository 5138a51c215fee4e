// How mxview shows the library's failures on stderr.
#pragma once

#include <string>
#include <string_view>

namespace mxview {

// A library message (Windows-1251) as mxview prints it: "mxview: " and the message in UTF-8, its
// words kept, except that a server's error answer which the message quotes whole
// ("Скрипт вернул ошибку:" and the answer's XML) is shown as the answer's code and message:
// "Скрипт вернул ошибку 1: Неизвестная таблица "x"".
std::string FailureLine(std::string_view message);

}  // namespace mxview
