#include "app/window/MainToolbar.h"

#include <QMenu>

#include "app/common/EmojiIcon.h"

#include <algorithm>

namespace morvalen::app {

namespace {

QToolButton* toolButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    return button;
}

const QColor green(0x2e, 0x9e, 0x4f);
const QColor orange(0xe8, 0x83, 0x0c);
const QColor red(0xd7, 0x3a, 0x31);
const QColor gray(0x8e, 0x8e, 0x93);

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

}  // namespace

MainToolbar::MainToolbar(SessionBridge& bridge, WindowActions& actions, QWidget* parent)
    : QToolBar(tr("Toolbar"), parent),
      bridge_(bridge),
      proxyPill_(new StatusPill(this)),
      interceptPill_(new StatusPill(this)),
      securityPill_(new StatusPill(this)),
      search_(new QLineEdit(this)),
      bodies_(toolButton(this)),
      sort_(toolButton(this)) {
    setMovable(false);
    setFloatable(false);
    setContentsMargins(8, 4, 8, 4);
    addWidget(proxyPill_);
    addWidget(interceptPill_);
    addWidget(securityPill_);
    securityPill_->setCursor(Qt::PointingHandCursor);
    connect(securityPill_, &StatusPill::clicked, this, &MainToolbar::securityPillClicked);
    addSeparator();

    // Short enough to be read whole in the default window; the filters are in the tool tip.
    search_->setPlaceholderText(tr("Search or filter"));
    search_->setToolTip(tr("Search or filter (host:api.example.com  method:GET  status:200) — Ctrl+F"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(180);
    search_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Desktops without an icon theme have no "edit-find": the magnifier is drawn from the emoji font.
    search_->addAction(QIcon::fromTheme(QStringLiteral("edit-find"), emojiIcon(QStringLiteral("🔍"))),
                       QLineEdit::LeadingPosition);
    connect(search_, &QLineEdit::textChanged, this, &MainToolbar::searchTextChanged);
    addWidget(search_);

    bodies_->setText(tr("Bodies"));
    bodies_->setCheckable(true);
    bodies_->setToolTip(tr("Include request/response bodies in search (slower)"));
    connect(bodies_, &QToolButton::toggled, this, &MainToolbar::includeBodiesChanged);
    addWidget(bodies_);

    connect(sort_, &QToolButton::clicked, this, [this] {
        sortNewest_ = !sortNewest_;
        showSortOrder();
        Q_EMIT sortNewestChanged(sortNewest_);
    });
    showSortOrder();
    addWidget(sort_);

    addAction(actions.showIntercepted);
    addAction(actions.toggleIntercept);
    addAction(actions.toggleProxy);

    // The controls show icons with tool tips, so that the whole bar fits the default window.
    actions.toggleIntercept->setIcon(emojiIcon(QStringLiteral("✋")));
    actions.settings->setIcon(emojiIcon(QStringLiteral("⚙️")));
    auto* clear = toolButton(this);
    clear->setText(tr("Clear"));
    clear->setIcon(emojiIcon(QStringLiteral("🗑️")));
    clear->setToolButtonStyle(Qt::ToolButtonIconOnly);
    clear->setToolTip(tr("Clear"));
    clear->setPopupMode(QToolButton::InstantPopup);
    auto* clearMenu = new QMenu(clear);
    clearMenu->addAction(actions.clearSession);
    clearMenu->addAction(actions.clearHistory);
    clearMenu->addSeparator();
    QAction* exportAll = clearMenu->addAction(tr("Export All as HAR"));
    exportAll->setShortcut(actions.exportAll->shortcut());
    exportAll->setShortcutContext(Qt::WidgetShortcut);  // shown only; the menu bar's action owns it
    connect(exportAll, &QAction::triggered, actions.exportAll, &QAction::trigger);
    connect(actions.exportAll, &QAction::changed, exportAll,
            [exportAll, source = actions.exportAll] { exportAll->setEnabled(source->isEnabled()); });
    exportAll->setEnabled(actions.exportAll->isEnabled());
    clear->setMenu(clearMenu);
    addWidget(clear);
    addSeparator();
    addAction(actions.settings);

    connect(&bridge, &SessionBridge::proxyStateChanged, this, &MainToolbar::refreshPills);
    connect(&bridge, &SessionBridge::securityStateChanged, this, &MainToolbar::refreshPills);
    refreshPills();
}

void MainToolbar::showSortOrder() {
    sort_->setText(sortNewest_ ? tr("↓ Newest") : tr("↑ Oldest"));
    sort_->setToolTip(sortNewest_ ? tr("Sorted: Newest First") : tr("Sorted: Oldest First"));
}

void MainToolbar::refreshPills() {
    const SessionManager& session = bridge_.session();
    const bool running = session.isProxyRunning.get();
    proxyPill_->setState(running ? tr("Proxy: ON") : tr("Proxy: OFF"), running ? green : gray,
                         withAlpha(gray, 0.10), false);
    const bool intercepting = session.breakpointsEnabled.get();
    interceptPill_->setState(intercepting ? tr("✋ Intercept: ON") : tr("✋ Intercept: OFF"),
                             intercepting ? orange : gray,
                             intercepting ? withAlpha(orange, 0.15) : withAlpha(gray, 0.10), intercepting);
    const auto& alerts = session.securityAlerts.get();
    const auto unacknowledged = std::count_if(alerts.begin(), alerts.end(),
                                              [](const SecurityAlert& alert) { return !alert.acknowledged; });
    if (unacknowledged > 0) {
        securityPill_->setState(tr("🛡 Security: %1 alerts").arg(unacknowledged), red,
                                withAlpha(red, 0.15), true);
    } else {
        const bool enabled = session.securityFiltersEnabled.get();
        securityPill_->setState(enabled ? tr("🛡 Security: ON") : tr("🛡 Security: OFF"),
                                enabled ? green : gray, withAlpha(gray, 0.10), false);
    }
}

}  // namespace morvalen::app
