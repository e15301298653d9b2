/*
 * Builds a page of instructions whose text depends on the computer's address and on the session's
 * port and listen switch. The constructor lays out empty step and hint labels and stores them in
 * page order; showSteps later fills them by position. The address comes in through detectLocalIP
 * on a show event, the port and switch through showSessionState on a session change, and both end
 * in showSteps so that labels and steps agree. The check box writes to the session, and the
 * session's change signal leads back to the display.
 */
#include "app/settings/MobileSetupPage.h"
#include "app/settings/SettingsPageParts.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvalen::app {

namespace {

// Quoted in two of the iOS steps. It is kept outside tr(), so a translation inserts the name
// unchanged.
const QString kRootName = QStringLiteral("Morvalen Proxy Root CA");

}  // namespace

MobileSetupPage::MobileSetupPage(SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent), bridge_(bridge), localIP_(tr("Detecting...")) {
    QVBoxLayout* column = scrollingColumn(*this, 16);
    QWidget* content = column->parentWidget();
    column->addWidget(pageTitle(tr("Mobile Device Setup"), content));
    column->addWidget(captionLabel(tr("Configure your iOS or Android device to use Morvalen Proxy for debugging mobile apps."), content));

    QGroupBox* network = titledBox(tr("Network Configuration"), content, 8);
    address_ = monospacedLabel(localIP_, network);
    auto* copy = new QPushButton(tr("Copy"));
    // Reads localIP_ at the click, so a later detection is what gets copied, not the text present
    // when the button was made.
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(localIP_); });
    network->layout()->addWidget(widgetRow({address_, copy}, network, tr("Computer IP Address:"), 150));
    port_ = monospacedLabel(QString(), network);
    network->layout()->addWidget(widgetRow({port_}, network, tr("Proxy Port:"), 150));
    listenOnAll_ = new QCheckBox(tr("Listen on All Interfaces"), network);
    network->layout()->addWidget(listenOnAll_);
    network->layout()->addWidget(captionLabel(tr("Enable this to allow connections from other devices on your network"), network));
    readiness_ = new QLabel(network);
    readinessHint_ = new QLabel(tr("⚠️ Enable 'Listen on All Interfaces' to allow mobile devices to connect"), network);
    readinessHint_->setWordWrap(true);
    network->layout()->addWidget(readiness_);
    network->layout()->addWidget(readinessHint_);
    column->addWidget(network);

    // Numbers restart at 1 in each call while steps_ keeps growing: the second iOS group shows 1
    // to 6 at indices 6 to 11. showSteps relies on this order, so a changed count or a moved call
    // needs the same change in its text list.
    const auto addSteps = [this](QGroupBox* group, int count) {
        for (int number = 1; number <= count; ++number) {
            auto* step = new StepView(number, QString(), group);
            group->layout()->addWidget(step);
            steps_.push_back(step);
        }
    };
    QGroupBox* ios = titledBox(tr("iOS Setup"), content, 8);
    ios->layout()->addWidget(captionLabel(tr("Follow these steps to configure your iPhone or iPad:"), ios));
    addSteps(ios, 6);
    ios->layout()->addWidget(headingLabel(tr("To trust the certificate for HTTPS:"), ios));
    addSteps(ios, 6);
    column->addWidget(ios);

    QGroupBox* android = titledBox(tr("Android Setup"), content, 8);
    android->layout()->addWidget(captionLabel(tr("Follow these steps to configure your Android device:"), android));
    addSteps(android, 6);
    android->layout()->addWidget(headingLabel(tr("To trust the certificate for HTTPS:"), android));
    addSteps(android, 6);
    column->addWidget(android);

    QGroupBox* troubleshooting = titledBox(tr("Troubleshooting"), content, 8);
    // Three labels for the three texts in showSteps, where the list is indexed without a check of
    // its own length.
    for (int i = 0; i < 3; ++i) {
        auto* line = new QLabel(troubleshooting);
        line->setWordWrap(true);
        troubleshooting->layout()->addWidget(line);
        troubleshooting_.push_back(line);
    }
    column->addWidget(troubleshooting);
    column->addStretch(1);

    SessionManager& session = bridge.session();
    // The switch only changes the setting; a running proxy keeps its address until it starts again.
    connect(listenOnAll_, &QCheckBox::toggled, this, [&session](bool on) { session.listenOnAllInterfaces.set(on); });
    observers_.push_back(session.listenOnAllInterfaces.changed().connect([this] { showSessionState(); }));
    connect(&bridge, &SessionBridge::proxyStateChanged, this, &MobileSetupPage::showSessionState);
    // Comes last because it writes to the labels, the box and the steps created above, whose
    // pointers have no value before that. localIP_ still holds its placeholder here.
    showSessionState();
}

void MobileSetupPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    detectLocalIP();
    showSessionState();
}

// The constructor does not call this, so setInterfaceReader can still replace the reader before
// the page is first shown.
void MobileSetupPage::detectLocalIP() {
    // One system call, quick enough to make here.
    const auto address = setup::lanAddress(readInterfaces_());
    localIP_ = address ? QString::fromStdString(*address) : tr("Unable to detect");
    address_->setText(localIP_);
    showSteps();
}

// A running proxy's own port wins over the setting. While the proxy is stopped, or is marked
// running but reports port 0, the configured port is used. Running on 9091 with 9090 configured
// gives 9091; stopped, it gives 9090.
std::uint16_t MobileSetupPage::displayedPort() const {
    SessionManager& session = bridge_.session();
    if (session.isProxyRunning.get() && session.proxyPort() != 0) return session.proxyPort();
    return session.configuredPort();
}

void MobileSetupPage::showSessionState() {
    const bool listening = bridge_.session().listenOnAllInterfaces.get();
    {
        // setChecked emits toggled on a change, and that would write the value just read back into
        // the session. The blocker's own scope lets signals through again right after.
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
    // Index i ties a text to a step: 0 to 5 are iOS Wi-Fi, 6 to 11 its certificate, 12 to 17
    // Android Wi-Fi, 18 to 23 its certificate. The double bound stops at the shorter of the two
    // lists.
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
