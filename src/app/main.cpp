// The desktop program: the main window on the core, with a tray item where the desktop has one.
#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "app/window/DesktopApp.h"
#include "app/common/QtMainQueue.h"
#include "app/window/QuitOnSignal.h"
#include "core/Core.h"
#include "platform/DataFolder.h"
#include "platform/HeapTuning.h"
#include "platform/SettingsStore.h"

namespace {

constexpr const char* usage =
    "Usage: morvalen-proxy-desktop [--port N]\n"
    "  --port N   the port the proxy listens on when started (default 8888)\n";

// Nothing when the arguments are not understood (the usage has been printed then).
std::optional<std::uint16_t> proxyPort(int argc, char** argv) {
    std::uint16_t port = morvalen::ProxyServer::defaultPort;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error == std::errc{} && end == value.data() + value.size() && port != 0) continue;
            std::fprintf(stderr, "Invalid port: %.*s\n", static_cast<int>(value.size()), value.data());
            return std::nullopt;
        }
        std::fputs(usage, argument == "--help" ? stdout : stderr);
        return std::nullopt;
    }
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    morvalen::tuneHeapForRecording();
    QApplication application(argc, argv);  // takes Qt's own options (-platform, ...) first
    QApplication::setApplicationName(QStringLiteral("Morvalen Proxy"));
    QApplication::setApplicationVersion(QStringLiteral(MORVALEN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("morvalen-proxy"));
    const auto port = proxyPort(argc, argv);
    if (!port) return 2;

    morvalen::app::QtMainQueue mainQueue;
    morvalen::CoreOptions options;
    options.dataFolder = morvalen::DataFolder::path();
    options.settingsFile = morvalen::SettingsStore::defaultPath();
    options.session.proxyPort = *port;
    std::string failure;
    auto core = morvalen::Core::open(mainQueue, std::move(options), failure);
    if (!core) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        QMessageBox::critical(nullptr, QStringLiteral("Morvalen Proxy"), QString::fromStdString(failure));
        return 1;
    }

    int status = 0;
    {
        morvalen::app::QuitOnSignal quitOnSignal;
        morvalen::app::DesktopApp desktop(*core, QSystemTrayIcon::isSystemTrayAvailable());
        desktop.launch();
        status = QApplication::exec();
    }
    core->shutdown();
    return status;
}
