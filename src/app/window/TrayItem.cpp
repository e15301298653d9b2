#include "app/window/TrayItem.h"

#include <QKeyEvent>

#include "app/common/EmojiIcon.h"
#include "app/intercept/PausedStopPrompt.h"

namespace morvalen::app {

TrayItem::TrayItem(SessionBridge& bridge, QObject* parent) : QObject(parent), bridge_(bridge) {
    icon_.setToolTip(QStringLiteral("Morvalen Proxy"));
    rebuild();
    connect(&bridge, &SessionBridge::proxyStateChanged, this, &TrayItem::rebuild);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) Q_EMIT showWindowRequested();
    });
    icon_.show();
}

TrayItem::~TrayItem() { icon_.setContextMenu(nullptr); }

void TrayItem::rebuild() {
    updateIcon();
    updateMenu();
}

void TrayItem::updateIcon() {
    const SessionManager& session = bridge_.session();
    if (!session.isProxyRunning.get()) {
        iconCharacter_ = productEmblem;
    } else if (session.breakpointsEnabled.get()) {
        iconCharacter_ = QStringLiteral("\U0001F32F");  // burrito
    } else {
        iconCharacter_ = QStringLiteral("\U0001F959");  // stuffed flatbread
    }
    icon_.setIcon(emojiIcon(iconCharacter_));
}

void TrayItem::updateMenu() {
    SessionManager& session = bridge_.session();
    const bool running = session.isProxyRunning.get();
    const bool intercepting = session.breakpointsEnabled.get();
    auto menu = std::make_unique<QMenu>();

    menu->addAction(productEmblem + QStringLiteral(" Morvalen Proxy"))->setEnabled(false);
    menu->addSeparator();
    QAction* proxy = menu->addAction(running ? tr("● Proxy: ON") : tr("○ Proxy: OFF"));
    proxy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    proxy->setCheckable(true);
    proxy->setChecked(running);
    connect(proxy, &QAction::triggered, this, [this, &session] {
        // Stopping with requests paused asks first what becomes of them.
        if (session.isProxyRunning.get() && !settlePausedBeforeStopping(session, nullptr)) return;
        session.toggleProxy();
        rebuild();  // still the old state; "ProxyStateChanged" brings the new one
    });
    QAction* intercept = menu->addAction(intercepting ? tr("🖐 Intercept: ON") : tr("🖐 Intercept: OFF"));
    intercept->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    intercept->setCheckable(true);
    intercept->setChecked(intercepting);
    connect(intercept, &QAction::triggered, this, [this, &session] {
        session.breakpointsEnabled.set(!session.breakpointsEnabled.get());
        rebuild();
    });
    menu->addSeparator();
    QAction* showWindow = menu->addAction(tr("Show Window"));
    showWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(showWindow, &QAction::triggered, this, &TrayItem::showWindowRequested);
    QAction* settings = menu->addAction(tr("Settings..."));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &TrayItem::settingsRequested);
    connect(menu->addAction(tr("About...")), &QAction::triggered, this, &TrayItem::aboutRequested);
    menu->addSeparator();
    QAction* quit = menu->addAction(tr("Quit Morvalen Proxy"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &TrayItem::quitRequested);

    // An open menu takes the keyboard: its own items' shortcuts are what the keys mean then.
    menu->installEventFilter(this);
    icon_.setContextMenu(menu.get());
    // The old menu may be the one whose action is running now: delete it later.
    if (menu_) menu_.release()->deleteLater();
    menu_ = std::move(menu);
    ++menuBuilds_;
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event) {
    auto* menu = qobject_cast<QMenu*>(watched);
    const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (menu == nullptr || !keyEvent) return QObject::eventFilter(watched, event);
    const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : menu->actions()) {
        if (!action->isEnabled() || action->shortcut().isEmpty() || action->shortcut() != keys) continue;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // the menu's item, not the same keys of the main window
        } else {
            menu->hide();
            action->trigger();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace morvalen::app
