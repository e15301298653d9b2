#include "app/settings/MobileSetupPage.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvalen::app {

namespace {

QGroupBox* box(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: 600; } QGroupBox * { font-weight: normal; }"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    return group;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// A row of the network box: a label 150 wide, then the widgets, then space.
QWidget* row(const QString& title, std::initializer_list<QWidget*> widgets, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, line);
    label->setFixedWidth(150);
    layout->addWidget(label);
    for (QWidget* widget : widgets) {
        widget->setParent(line);
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    return line;
}

const QString kRootName = QStringLiteral("Morvalen Proxy Root CA");

}  // namespace

MobileSetupPage::MobileSetupPage(SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent), bridge_(bridge), localIP_(tr("Detecting...")) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* title = new QLabel(tr("Mobile Device Setup"), content);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(caption(tr("Configure your iOS or Android device to use Morvalen Proxy for debugging mobile apps."), content));

    QGroupBox* network = box(tr("Network Configuration"), content);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    address_ = new QLabel(localIP_);
    address_->setFont(fixed);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton(tr("Copy"));
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(localIP_); });
    network->layout()->addWidget(row(tr("Computer IP Address:"), {address_, copy}, network));
    port_ = new QLabel();
    port_->setFont(fixed);
    network->layout()->addWidget(row(tr("Proxy Port:"), {port_}, network));
    listenOnAll_ = new QCheckBox(tr("Listen on All Interfaces"), network);
    network->layout()->addWidget(listenOnAll_);
    network->layout()->addWidget(caption(tr("Enable this to allow connections from other devices on your network"), network));
    readiness_ = new QLabel(network);
    readinessHint_ = new QLabel(tr("⚠️ Enable 'Listen on All Interfaces' to allow mobile devices to connect"), network);
    readinessHint_->setWordWrap(true);
    network->layout()->addWidget(readiness_);
    network->layout()->addWidget(readinessHint_);
    column->addWidget(network);

    const auto addSteps = [this](QGroupBox* group, int count) {
        for (int number = 1; number <= count; ++number) {
            auto* step = new StepView(number, QString(), group);
            group->layout()->addWidget(step);
            steps_.push_back(step);
        }
    };
    QGroupBox* ios = box(tr("iOS Setup"), content);
    ios->layout()->addWidget(caption(tr("Follow these steps to configure your iPhone or iPad:"), ios));
    addSteps(ios, 6);
    ios->layout()->addWidget(heading(tr("To trust the certificate for HTTPS:"), ios));
    addSteps(ios, 6);
    column->addWidget(ios);

    QGroupBox* android = box(tr("Android Setup"), content);
    android->layout()->addWidget(caption(tr("Follow these steps to configure your Android device:"), android));
    addSteps(android, 6);
    android->layout()->addWidget(heading(tr("To trust the certificate for HTTPS:"), android));
    addSteps(android, 6);
    column->addWidget(android);

    QGroupBox* troubleshooting = box(tr("Troubleshooting"), content);
    for (int i = 0; i < 3; ++i) {
        auto* line = new QLabel(troubleshooting);
        line->setWordWrap(true);
        troubleshooting->layout()->addWidget(line);
        troubleshooting_.push_back(line);
    }
    column->addWidget(troubleshooting);
    column->addStretch(1);
    setWidget(content);

    SessionManager& session = bridge.session();
    // The switch only changes the setting; a running proxy keeps its address until it starts again.
    connect(listenOnAll_, &QCheckBox::toggled, this, [&session](bool on) { session.listenOnAllInterfaces.set(on); });
    observers_.push_back(session.listenOnAllInterfaces.changed().connect([this] { showSessionState(); }));
    connect(&bridge, &SessionBridge::proxyStateChanged, this, &MobileSetupPage::showSessionState);
    showSessionState();
}

void MobileSetupPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    detectLocalIP();
    showSessionState();
}

void MobileSetupPage::detectLocalIP() {
    // One system call, quick enough to make here.
    const auto address = setup::lanAddress(readInterfaces_());
    localIP_ = address ? QString::fromStdString(*address) : tr("Unable to detect");
    address_->setText(localIP_);
    showSteps();
}

std::uint16_t MobileSetupPage::displayedPort() const {
    SessionManager& session = bridge_.session();
    if (session.isProxyRunning.get() && session.proxyPort() != 0) return session.proxyPort();
    return session.configuredPort();
}

void MobileSetupPage::showSessionState() {
    const bool listening = bridge_.session().listenOnAllInterfaces.get();
    {
        const QSignalBlocker blocker(listenOnAll_);
        listenOnAll_->setChecked(listening);
    }
    readiness_->setText(listening ? tr("✅ Ready for mobile") : tr("⚠️ Local only"));
    readinessHint_->setVisible(!listening);
    port_->setText(QString::number(displayedPort()));
    showSteps();
}

void MobileSetupPage::showSteps() {
    const QString port = QString::number(displayedPort());
    const QString page = QStringLiteral("http://%1:%2").arg(localIP_, port);
    const QStringList texts = {
        tr("Open Settings → Wi-Fi"),
        tr("Tap the (i) icon next to your connected network"),
        tr("Scroll down to 'HTTP Proxy' → Select 'Manual'"),
        tr("Enter Server: ") + localIP_,
        tr("Enter Port: ") + port,
        tr("Tap 'Save'"),
        tr("Open Safari on your device and visit: ") + page,
        tr("Download the certificate when prompted"),
        tr("Go to Settings → General → VPN & Device Management"),
        tr("Tap '%1' and install it").arg(kRootName),
        tr("Go to Settings → General → About → Certificate Trust Settings"),
        tr("Enable full trust for '%1'").arg(kRootName),
        tr("Open Settings → Network & Internet → Wi-Fi"),
        tr("Long press your connected network → Modify"),
        tr("Tap 'Advanced options' → Proxy → 'Manual'"),
        tr("Enter Proxy hostname: ") + localIP_,
        tr("Enter Proxy port: ") + port,
        tr("Tap 'Save'"),
        tr("Open Chrome on your device and visit: ") + page,
        tr("Download the certificate (ca-cert.pem)"),
        tr("Go to Settings → Security → Encryption & credentials"),
        tr("Tap 'Install a certificate' → 'CA certificate'"),
        tr("Select the downloaded certificate"),
        tr("Enter your device PIN if prompted"),
    };
    for (std::size_t i = 0; i < steps_.size() && i < static_cast<std::size_t>(texts.size()); ++i) {
        steps_[i]->setText(texts[static_cast<qsizetype>(i)]);
    }
    const QStringList troubles = {
        tr("Make sure your computer and mobile device are on the same Wi-Fi network"),
        tr("Disable any VPN on your mobile device before connecting to the proxy"),
        tr("Check your firewall settings to allow incoming connections on port ") + port,
    };
    for (std::size_t i = 0; i < troubleshooting_.size(); ++i) {
        troubleshooting_[i]->setText(QStringLiteral("⚠️ ") + troubles[static_cast<qsizetype>(i)]);
    }
}

}  // namespace morvalen::app
