#include "app/settings/ProxySettingsPage.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace morvalen::app {

namespace {

QLabel* monospaced(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A row of the server box: a label 100 wide, the value, space.
QWidget* serverRow(const QString& title, QWidget* value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, row);
    label->setFixedWidth(100);
    layout->addWidget(label);
    layout->addWidget(value);
    layout->addStretch(1);
    return row;
}

QGroupBox* box(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: 600; } QGroupBox * { font-weight: normal; }"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(12);
    return group;
}

}  // namespace

ProxySettingsPage::ProxySettingsPage(SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent), bridge_(bridge) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    auto* title = new QLabel(tr("Proxy Settings"), content);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    SessionManager& session = bridge.session();
    QGroupBox* server = box(tr("Server"), content);
    port_ = monospaced(QString::number(session.configuredPort()), server);
    // The Mobile Setup page's switch decides the address at the next start.
    listenAddress_ = monospaced(QStringLiteral("127.0.0.1"), server);
    auto* status = new QWidget(server);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    statusDot_ = new QLabel(status);
    statusDot_->setFixedSize(8, 8);
    status_ = new QLabel(status);
    statusLayout->addWidget(statusDot_);
    statusLayout->addWidget(status_);
    server->layout()->addWidget(serverRow(tr("Port:"), port_, server));
    server->layout()->addWidget(serverRow(tr("Listen Address:"), listenAddress_, server));
    server->layout()->addWidget(serverRow(tr("Status:"), status, server));
    column->addWidget(server);

    QGroupBox* interception = box(tr("Interception"), content);
    breakOnRequests_ = new QCheckBox(tr("Break on Requests"), interception);
    breakOnResponses_ = new QCheckBox(tr("Break on Responses"), interception);
    interception->layout()->addWidget(breakOnRequests_);
    interception->layout()->addWidget(breakOnResponses_);
    column->addWidget(interception);

    QGroupBox* debug = box(tr("Debug"), content);
    verboseLogging_ = new QCheckBox(tr("Verbose Logging"), debug);
    auto* caption = new QLabel(
        tr("Show detailed security filter, threat feed, and notification logs in the terminal"), debug);
    caption->setWordWrap(true);
    caption->setForegroundRole(QPalette::PlaceholderText);
    QFont captionFont = caption->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    caption->setFont(captionFont);
    debug->layout()->addWidget(verboseLogging_);
    debug->layout()->addWidget(caption);
    column->addWidget(debug);
    column->addStretch(1);
    setWidget(content);

    connect(breakOnRequests_, &QCheckBox::toggled, this, [&session](bool on) { session.breakOnRequests.set(on); });
    connect(breakOnResponses_, &QCheckBox::toggled, this, [&session](bool on) { session.breakOnResponses.set(on); });
    connect(verboseLogging_, &QCheckBox::toggled, this, [&session](bool on) { session.verboseLogging.set(on); });
    connect(&bridge, &SessionBridge::proxyStateChanged, this, &ProxySettingsPage::showSessionState);
    connect(&bridge, &SessionBridge::interceptSettingsChanged, this, &ProxySettingsPage::showSessionState);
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
    if (running && session.proxyPort() != 0) port_->setText(QString::number(session.proxyPort()));
    const QSignalBlocker requests(breakOnRequests_);
    const QSignalBlocker responses(breakOnResponses_);
    const QSignalBlocker verbose(verboseLogging_);
    breakOnRequests_->setChecked(session.breakOnRequests.get());
    breakOnResponses_->setChecked(session.breakOnResponses.get());
    verboseLogging_->setChecked(session.verboseLogging.get());
}

}  // namespace morvalen::app
