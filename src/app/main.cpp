// The desktop program: the main window on the core, with a tray item where the desktop has one.
#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <cstdio>
#include <string>
#include <vector>

#include "app/window/DesktopApp.h"
#include "app/window/DesktopCommandLine.h"
#include "app/common/QtMainQueue.h"
#include "app/window/QuitOnSignal.h"
#include "core/Core.h"
#include "platform/DataFolder.h"
#include "platform/HeapTuning.h"
#include "platform/SettingsStore.h"

int main(int argc, char** argv) {
    morvalen::tuneHeapForRecording();
    QApplication application(argc, argv);  // takes Qt's own options (-platform, ...) first
    QApplication::setApplicationName(QStringLiteral("Morvalen Proxy"));
    QApplication::setApplicationVersion(QStringLiteral(MORVALEN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("morvalen-proxy"));
    std::string message;
    bool helpAsked = false;
    const auto commandLine = morvalen::app::parseDesktopCommandLine(
        std::vector<std::string>(argv + 1, argv + argc), message, helpAsked);
    if (!commandLine) {
        std::fputs(message.c_str(), helpAsked ? stdout : stderr);
        return helpAsked ? 0 : 2;
    }

    morvalen::app::QtMainQueue mainQueue;
    morvalen::CoreOptions options;
    options.dataFolder = morvalen::DataFolder::path();
    options.settingsFile = morvalen::SettingsStore::defaultPath();
    options.session.proxyPort = commandLine->port;
    std::string failure;
    auto core = morvalen::Core::open(mainQueue, std::move(options), failure);
    if (!core) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        QMessageBox::critical(nullptr, QStringLiteral("Morvalen Proxy"), QString::fromStdString(failure));
        return 1;
    }

    if (commandLine->verbose) core->session().verboseLogging.set(true);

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
