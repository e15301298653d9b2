/*
 * Shows the proxy's port and running state and lets three switches change session values. Data
 * goes two ways: a toggled box sets its value in the session, and showSessionState copies the
 * session back into the boxes when the page is shown or the bridge reports a change. Signals are
 * blocked during that copy, so showing a value does not set it again. The stored-traffic box in
 * the middle loads and applies its own values.
 */
#include "app/settings/ProxySettingsPage.h"

#include <QHBoxLayout>

#include "app/settings/SettingsPageParts.h"

namespace morvalen::app {

ProxySettingsPage::ProxySettingsPage(Core& core, SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent), bridge_(bridge) {
    QVBoxLayout* column = scrollingColumn(*this, 20);
    QWidget* content = column->parentWidget();
    column->addWidget(pageTitle(tr("Proxy Settings"), content));

    SessionManager& session = bridge.session();
    QGroupBox* server = titledBox(tr("Server"), content, 12);
    // A starting value: showSessionState replaces it once a running proxy reports a port other
    // than 0.
    port_ = monospacedLabel(QString::number(session.configuredPort()), server);
    // The Mobile Setup page's switch decides the address at the next start.
    listenAddress_ = monospacedLabel(QStringLiteral("127.0.0.1"), server);
    auto* status = new QWidget(server);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    statusDot_ = new QLabel(status);
    // 8 by 8 pixels with the 4 pixel radius set in showSessionState makes a circle.
    statusDot_->setFixedSize(8, 8);
    status_ = new QLabel(status);
    statusLayout->addWidget(statusDot_);
    statusLayout->addWidget(status_);
    server->layout()->addWidget(widgetRow({port_}, server, tr("Port:"), 100));
    server->layout()->addWidget(widgetRow({listenAddress_}, server, tr("Listen Address:"), 100));
    server->layout()->addWidget(widgetRow({status}, server, tr("Status:"), 100));
    column->addWidget(server);

    QGroupBox* interception = titledBox(tr("Interception"), content, 12);
    breakOnRequests_ = new QCheckBox(tr("Break on Requests"), interception);
    breakOnResponses_ = new QCheckBox(tr("Break on Responses"), interception);
    interception->layout()->addWidget(breakOnRequests_);
    interception->layout()->addWidget(breakOnResponses_);
    column->addWidget(interception);

    retention_ = new RetentionSettingsBox(core.persistence(), core.retention(), content);
    column->addWidget(retention_);

    QGroupBox* debug = titledBox(tr("Debug"), content, 12);
    verboseLogging_ = new QCheckBox(tr("Verbose Logging"), debug);
    debug->layout()->addWidget(verboseLogging_);
    debug->layout()->addWidget(captionLabel(
        tr("Show detailed security filter, threat feed, and notification logs in the terminal"), debug));
    column->addWidget(debug);
    column->addStretch(1);

    // session is captured by reference, so it has to outlive the page's connections.
    connect(breakOnRequests_, &QCheckBox::toggled, this, [&session](bool on) { session.breakOnRequests.set(on); });
    connect(breakOnResponses_, &QCheckBox::toggled, this, [&session](bool on) { session.breakOnResponses.set(on); });
    connect(verboseLogging_, &QCheckBox::toggled, this, [&session](bool on) { session.verboseLogging.set(on); });
    connect(&bridge, &SessionBridge::proxyStateChanged, this, &ProxySettingsPage::showSessionState);
    connect(&bridge, &SessionBridge::interceptSettingsChanged, this, &ProxySettingsPage::showSessionState);
    // Runs after the labels and boxes it touches have been created.
    showSessionState();
}

void ProxySettingsPage::showEvent(QShowEvent* event) {
    showSessionState();
    QScrollArea::showEvent(event);
}

void ProxySettingsPage::showSessionState() {
    SessionManager& session = bridge_.session();
    const bool running = session.isProxyRunning.get();
    statusDot_->setStyleSheet(QStringLiteral("border-radius: 4px; background: %1;")
                                  .arg(running ? QStringLiteral("#34c759") : QStringLiteral("#8e8e93")));
    status_->setText(running ? tr("Running") : tr("Stopped"));
    // A port of 0 from a running proxy is passed over and the label keeps its text.
    if (running && session.proxyPort() != 0) port_->setText(QString::number(session.proxyPort()));
    // These stay in force to the end of the function and so cover the three setChecked calls;
    // without them a changed box would emit toggled and run the lambda that sets the session.
    const QSignalBlocker requests(breakOnRequests_);
    const QSignalBlocker responses(breakOnResponses_);
    const QSignalBlocker verbose(verboseLogging_);
    breakOnRequests_->setChecked(session.breakOnRequests.get());
    breakOnResponses_->setChecked(session.breakOnResponses.get());
    verboseLogging_->setChecked(session.verboseLogging.get());
}

}  // namespace morvalen::app
