#pragma once

#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

#include "app/common/SessionBridge.h"

namespace morvalen::app {

// The product's emblem: the tray icon while the proxy is stopped, and the head of its menu.
inline const QString productEmblem = QStringLiteral("🦉");

// The item in the desktop's system tray: an icon that shows whether the proxy runs and
// intercepts, and a menu rebuilt on every "ProxyStateChanged".
class TrayItem : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(SessionBridge& bridge, QObject* parent = nullptr);
    ~TrayItem() override;

    // The character the icon shows now.
    const QString& iconCharacter() const { return iconCharacter_; }
    QMenu* menu() const { return menu_.get(); }
    // How many times the menu was built (each "ProxyStateChanged" builds a new one).
    int menuBuilds() const { return menuBuilds_; }

Q_SIGNALS:
    void showWindowRequested();
    void settingsRequested();
    void aboutRequested();
    void quitRequested();

protected:
    // The menu's shortcuts while it is open.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateIcon();
    void updateMenu();

    SessionBridge& bridge_;
    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    QString iconCharacter_;
    int menuBuilds_ = 0;
};

}  // namespace morvalen::app
