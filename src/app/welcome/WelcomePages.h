#pragma once

#include <QWidget>

#include <cstdint>

namespace morvalen::app::welcome {

inline constexpr int pageCount = 5;

// Page `index` (0 to 4) of the tour; page 4 shows `proxyPort` as the port to configure.
QWidget* makePage(int index, std::uint16_t proxyPort, QWidget* parent);

}  // namespace morvalen::app::welcome
