#include "app/settings/MitmSetupPage.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>

#include "app/settings/BackgroundTask.h"
#include "app/settings/SettingsPageParts.h"
#include "setup/HttpsProxyTest.h"
#include "setup/InstallCommand.h"

namespace morvalen::app {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

QLabel* code(const QString& text, QWidget* parent) {
    QLabel* label = monospacedLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("background: palette(alternate-base); padding: 6px; border-radius: 4px;"));
    return label;
}

void copyToClipboard(const QString& text) { QApplication::clipboard()->setText(text); }

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace

MitmSetupPage::MitmSetupPage(Core& core, SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent),
      core_(core),
      bridge_(bridge),
      environment_{setup::TrustStoreConfig::linuxDefaults(homeFolder()), {},
                   std::getenv("PATH") != nullptr ? std::getenv("PATH") : ""} {
    copyHide_.setSingleShot(true);
    trustCheckDelay_.setSingleShot(true);
    trustCheckDelay_.setInterval(500);
    connect(&copyHide_, &QTimer::timeout, this, [this] { copyConfirmation_->hide(); });
    connect(&trustCheckDelay_, &QTimer::timeout, this, &MitmSetupPage::checkTrustStatus);
    buildPage();
    connect(&bridge_, &SessionBridge::proxyStateChanged, this, &MitmSetupPage::showCertificateState);
}

void MitmSetupPage::buildPage() {
    QVBoxLayout* column = scrollingColumn(*this, 16);
    QWidget* content = column->parentWidget();

    QGroupBox* header = titledBox(QString(), content, 10);
    header->layout()->addWidget(pageTitle(tr("HTTPS Interception Setup"), header));
    header->layout()->addWidget(wrapped(
        tr("To intercept HTTPS traffic, you need to trust the Morvalen Proxy root certificate authority. This allows the "
           "proxy to decrypt and re-encrypt HTTPS traffic for inspection."),
        header));
    column->addWidget(header);

    QGroupBox* location = titledBox(QString(), content, 10);
    pathIcon_ = new QLabel(location);
    location->layout()->addWidget(widgetRow({headingLabel(tr("Certificate Location:"), nullptr), pathIcon_}, location));
    pathLabel_ = code(QString(), location);
    location->layout()->addWidget(pathLabel_);
    revealButton_ = new QPushButton(tr("Show in File Manager"), location);
    connect(revealButton_, &QPushButton::clicked, this, &MitmSetupPage::openCertificateLocation);
    location->layout()->addWidget(widgetRow({revealButton_}, location));
    column->addWidget(location);

    QGroupBox* quick = titledBox(tr("Quick Install"), content, 10);
    quickInstallHint_ = captionLabel(QString(), quick);
    quick->layout()->addWidget(quickInstallHint_);
    trustButton_ = new QPushButton(tr("Trust Certificate"));
    checkButton_ = new QPushButton(tr("Check Trust Status"));
    removeButton_ = new QPushButton(tr("Remove Trust"));
    testButton_ = new QPushButton(tr("Test HTTPS Proxy"));
    quick->layout()->addWidget(widgetRow({trustButton_, checkButton_, removeButton_, testButton_}, quick));
    trustState_ = wrapped(QString(), quick);
    trustedStores_ = captionLabel(QString(), quick);
    status_ = wrapped(QString(), quick);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->hide();
    quick->layout()->addWidget(trustState_);
    quick->layout()->addWidget(trustedStores_);
    quick->layout()->addWidget(status_);
    connect(trustButton_, &QPushButton::clicked, this, &MitmSetupPage::trustCertificate);
    connect(checkButton_, &QPushButton::clicked, this, &MitmSetupPage::checkTrustStatus);
    connect(removeButton_, &QPushButton::clicked, this, &MitmSetupPage::removeTrust);
    connect(testButton_, &QPushButton::clicked, this, &MitmSetupPage::testHttpsProxy);
    column->addWidget(quick);

    QGroupBox* manual = titledBox(tr("Manual Installation Instructions"), content, 10);
    manual->layout()->addWidget(headingLabel(tr("Step 1: Install Certificate"), manual));
    manual->layout()->addWidget(captionLabel(tr("Run this command in Terminal to trust the certificate:"), manual));
    installCommand_ = code(QString(), manual);
    manual->layout()->addWidget(installCommand_);
    copyCommandButton_ = new QPushButton(tr("Copy command to clipboard"));
    copyConfirmation_ = new QLabel(tr("Copied to clipboard"));
    copyConfirmation_->hide();
    manual->layout()->addWidget(widgetRow({copyCommandButton_, copyConfirmation_}, manual));
    connect(copyCommandButton_, &QPushButton::clicked, this, [this] {
        copyToClipboard(installCommand());
        copyConfirmation_->show();
        copyHide_.start(2000);
    });
    manual->layout()->addWidget(headingLabel(tr("Step 2: Configure System Proxy"), manual));
    for (const QString& line : {tr("1. Settings > Network > Network Proxy"), tr("2. Choose 'Manual'"),
                                tr("3. Fill in 'HTTP Proxy' and 'HTTPS Proxy'"), tr("4. Set server to: 127.0.0.1")}) {
        manual->layout()->addWidget(captionLabel(line, manual));
    }
    proxyPortStep_ = captionLabel(QString(), manual);
    manual->layout()->addWidget(proxyPortStep_);
    manual->layout()->addWidget(headingLabel(tr("Step 3: Test with curl"), manual));
    curlPostCommand_ = code(QString(), manual);
    manual->layout()->addWidget(curlPostCommand_);
    column->addWidget(manual);

    QGroupBox* management = titledBox(tr("Certificate Management"), content, 10);
    management->layout()->addWidget(captionLabel(tr("Manage your MITM certificate"), management));
    regenerateButton_ = new QPushButton(tr("Regenerate Certificate"));
    resetButton_ = new QPushButton(tr("Reset All Certificates"));
    management->layout()->addWidget(widgetRow({regenerateButton_, resetButton_}, management));
    management->layout()->addWidget(captionLabel(tr("Remove certificates from trust stores and files"), management));
    management->layout()->addWidget(headingLabel(tr("Certificate Details:"), management));
    management->layout()->addWidget(captionLabel(tr("Valid: 10 years from generation"), management));
    locationDetail_ = captionLabel(QString(), management);
    management->layout()->addWidget(locationDetail_);
    connect(regenerateButton_, &QPushButton::clicked, this, &MitmSetupPage::regenerateCertificate);
    connect(resetButton_, &QPushButton::clicked, this, [this] {
        auto* dialog = new QMessageBox(QMessageBox::Warning, tr("Reset All Certificates"),
                                       tr("This will remove the certificate from all trust stores and replace it with a "
                                          "new one at once. Devices that trusted the old one must trust the new one."),
                                       QMessageBox::NoButton, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->addButton(tr("Cancel"), QMessageBox::RejectRole);
        QPushButton* reset = dialog->addButton(tr("Reset"), QMessageBox::DestructiveRole);
        connect(reset, &QPushButton::clicked, this, &MitmSetupPage::resetAllCertificates);
        resetDialog_ = dialog;
        dialog->open();
    });
    column->addWidget(management);

    homebrewBox_ = titledBox(tr("Homebrew curl Detected"), content, 10);
    homebrewBox_->layout()->addWidget(wrapped(
        tr("You're using Homebrew's curl which requires additional setup. It uses OpenSSL's CA bundle instead of the "
           "system trust store."),
        homebrewBox_));
    fixCurlButton_ = new QPushButton(tr("Fix Homebrew curl"));
    homebrewBox_->layout()->addWidget(widgetRow({fixCurlButton_}, homebrewBox_));
    homebrewBox_->layout()->addWidget(
        captionLabel(tr("Alternative: Use system curl at /usr/bin/curl (uses the system trust store)"), homebrewBox_));
    // A border of its own replaces the style's frame: the title then needs its own room above it.
    homebrewBox_->setStyleSheet(homebrewBox_->styleSheet() +
                                QStringLiteral(" QGroupBox { border: 1px solid #ff9500; border-radius: 6px;"
                                               " margin-top: 1.4em; padding-top: 0.6em; }"
                                               " QGroupBox::title { subcontrol-origin: margin; left: 8px;"
                                               " padding: 0 4px; }"));
    homebrewBox_->hide();
    connect(fixCurlButton_, &QPushButton::clicked, this, &MitmSetupPage::fixHomebrewCurl);
    column->addWidget(homebrewBox_);

    QGroupBox* curl = titledBox(tr("curl Information"), content, 10);
    curlInfo_ = code(QString(), curl);
    curl->layout()->addWidget(curlInfo_);
    detectCurlButton_ = new QPushButton(tr("Detect curl"));
    curl->layout()->addWidget(widgetRow({detectCurlButton_}, curl));
    connect(detectCurlButton_, &QPushButton::clicked, this, &MitmSetupPage::detectCurl);
    curl->layout()->addWidget(headingLabel(tr("Test Commands"), curl));
    systemCurlCommand_ = code(QString(), nullptr);
    caCertCurlCommand_ = code(QString(), nullptr);
    for (auto [commandTitle, command] : {std::pair{tr("System curl (uses the system trust store):"), systemCurlCommand_},
                                  std::pair{tr("With --cacert (always works):"), caCertCurlCommand_}}) {
        curl->layout()->addWidget(captionLabel(commandTitle, curl));
        auto* copy = new QPushButton(tr("Copy"));
        connect(copy, &QPushButton::clicked, this, [command] { copyToClipboard(command->text()); });
        auto* line = widgetRow({command, copy}, curl);
        static_cast<QHBoxLayout*>(line->layout())->setStretchFactor(command, 1);
        curl->layout()->addWidget(line);
    }
    column->addWidget(curl);
    column->addStretch(1);
}

void MitmSetupPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // The state lives while the page is shown: each showing starts from what is on disk.
    forgetTrustChecks();
    isTrusted_.reset();
    trustedStoreNames_.clear();
    hideStatus();
    loadCertificateInfo();
    detectCurl();
    if (certificateExists_) trustCheckDelay_.start();
}

std::uint16_t MitmSetupPage::displayedPort() const {
    SessionManager& session = bridge_.session();
    if (session.isProxyRunning.get() && session.proxyPort() != 0) return session.proxyPort();
    return session.configuredPort();
}

QString MitmSetupPage::httpsTestUrl() const { return qt(core_.persistence().loadHttpsTestURL()); }

QString MitmSetupPage::installCommand() const {
    // No command to copy for a file that is not there.
    return qt(setup::installCommand(certificateExists_ ? certificatePath_ : std::filesystem::path(), environment_.stores));
}

QString MitmSetupPage::statusText() const { return status_->isHidden() ? QString() : status_->text(); }

void MitmSetupPage::report(const QString& text) {
    status_->setText(text);
    status_->show();
    // Laid out first, then brought into view: the user may have scrolled since the action began.
    QTimer::singleShot(0, this, [this] {
        if (status_->isVisible()) ensureWidgetVisible(status_);
    });
}

void MitmSetupPage::hideStatus() { status_->hide(); }

void MitmSetupPage::placeStatusNear(QWidget* control) {
    // The box of the control the user used: its outcome appears where they are looking, and
    // stays until their next action.
    QWidget* box = control;
    while (box != nullptr && qobject_cast<QGroupBox*>(box) == nullptr) box = box->parentWidget();
    if (box == nullptr || box->layout() == nullptr) return;
    hideStatus();
    if (status_->parentWidget() != box) {
        if (QWidget* old = status_->parentWidget(); old != nullptr && old->layout() != nullptr) {
            old->layout()->removeWidget(status_);
        }
        status_->setParent(box);
        box->layout()->addWidget(status_);
    }
}

void MitmSetupPage::loadCertificateInfo() {
    // The core made the root when it opened; what is on disk may have changed since.
    const auto path = core_.certificates().getRootCAPath();
    certificatePath_ = path.value_or(core_.dataFolder() / "ca-cert.pem");
    certificateExists_ = path.has_value();
    showCertificateState();
    showTrustState();
}

void MitmSetupPage::showCertificateState() {
    const QString path = qt(certificatePath_.string());
    pathLabel_->setText(certificateExists_ ? path : tr("Not generated yet (%1)").arg(path));
    pathIcon_->setText(certificateExists_ ? QStringLiteral("✅") : QStringLiteral("❗"));
    quickInstallHint_->setText(certificateExists_
                                   ? tr("Click the button below to trust the certificate. You'll be prompted for your password.")
                                   : tr("Start the proxy to generate the certificate first"));
    installCommand_->setText(installCommand());
    locationDetail_->setText(tr("Location: ") + path);
    const std::uint16_t port = displayedPort();
    const std::string testUrl = httpsTestUrl().toStdString();
    proxyPortStep_->setText(tr("5. Set port to: %1").arg(port));
    curlPostCommand_->setText(qt(setup::curlPostTestCommand(port, testUrl)));
    systemCurlCommand_->setText(qt(setup::curlGetTestCommand("/usr/bin/curl", port, testUrl)));
    caCertCurlCommand_->setText(qt(setup::curlGetTestCommand("curl", port, testUrl, certificatePath_)));
}

void MitmSetupPage::showTrustState() {
    if (isCheckingTrust_) {
        trustState_->setText(tr("Checking trust..."));
    } else if (isTrusted_ == true) {
        trustState_->setText(tr("🔏 HTTPS interception should work without errors"));
    } else if (isTrusted_ == false) {
        trustState_->setText(tr("⚠️ You need to trust the certificate to intercept HTTPS traffic"));
    } else {
        trustState_->clear();
    }
    if (!isTrusted_.has_value()) {
        trustedStores_->clear();
    } else {
        trustedStores_->setText(trustedStoreNames_.empty() ? tr("Trusted by: no store")
                                                           : tr("Trusted by: ") + qt(trustedStoreNames_));
    }
}

void MitmSetupPage::showCurlState() {
    curlInfo_->setText(qt(curlInfoText_));
    homebrewBox_->setVisible(isHomebrewCurl_);
}

void MitmSetupPage::trustCertificate() {
    placeStatusNear(trustButton_);
    if (!certificateExists_) return;
    forgetTrustChecks();
    hideStatus();
    report(tr("Trusting certificate..."));
    const auto stores = environment_.stores;
    const auto certificate = certificatePath_;
    runInBackground<setup::TrustActionResult>(
        this, [stores, certificate] { return setup::trustRoot(stores, certificate); },
        [this](setup::TrustActionResult result) {
            if (result.succeeded) {
                report(tr("Success! Certificate trusted"));
                refreshTrust(false);
            } else {
                QString text = tr("Failed: ") + qt(result.error.empty() ? "Unknown error" : result.error);
                if (!result.trustedStores.empty()) {
                    QStringList names;
                    for (const auto& name : result.trustedStores) names << qt(name);
                    text = tr("✓ Trusted by %1. ✗ The system store: %2").arg(names.join(QStringLiteral(", ")), text);
                }
                report(text);
                const bool noPasswordPrompt = result.noPasswordPrompt;
                QTimer::singleShot(500, this, [this, noPasswordPrompt] { showManualInstructions(noPasswordPrompt); });
            }
            Q_EMIT actionFinished();
        });
}

void MitmSetupPage::showManualInstructions(bool noPasswordPrompt) {
    if (manualDialog_) return;
    const QString command = installCommand();
    const QString text =
        noPasswordPrompt
            ? qt(std::string(setup::kNoPasswordPromptText)) + QStringLiteral("\n\n") + command
            : tr("The certificate file is located at:\n") + qt(certificatePath_.string()) +
                  tr("\n\nTo trust it manually:\n"
                     "1. Copy it to %1 as root\n"
                     "2. Run \"sudo update-ca-certificates\"\n"
                     "3. Chromium: Settings > Privacy and security > Security > Manage certificates > Authorities > Import\n"
                     "4. Firefox: Settings > Privacy & Security > Certificates > View Certificates > Authorities > Import\n"
                     "5. Tick \"Trust this CA to identify websites\" and confirm")
                      .arg(qt(environment_.stores.systemFile().string()));
    auto* dialog = new QMessageBox(QMessageBox::Information, tr("Manual Trust Required"), text,
                                   QMessageBox::NoButton, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (noPasswordPrompt) {
        QPushButton* copy = dialog->addButton(tr("Copy"), QMessageBox::ActionRole);
        connect(copy, &QPushButton::clicked, this, [this, command] {
            copyToClipboard(command);
            report(tr("Command copied: run it in a terminal"));
        });
    } else {
        QPushButton* reveal = dialog->addButton(tr("Show in File Manager"), QMessageBox::ActionRole);
        connect(reveal, &QPushButton::clicked, this, &MitmSetupPage::openCertificateLocation);
    }
    QPushButton* ok = dialog->addButton(QMessageBox::Ok);
    // With two buttons QMessageBox has no escape button of its own.
    dialog->setEscapeButton(ok);
    manualDialog_ = dialog;
    dialog->open();
}

void MitmSetupPage::openCertificateLocation() {
    const QString folder = qt(certificatePath_.parent_path().string());
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
    placeStatusNear(revealButton_);
    report(tr("No file manager is set up to open folders. The certificate is in %1").arg(folder));
}

void MitmSetupPage::checkTrustStatus() {
    if (!certificateExists_) return;
    refreshTrust(true);
}

void MitmSetupPage::forgetTrustChecks() {
    ++trustChanges_;
    trustCheckDelay_.stop();
    isCheckingTrust_ = false;
}

void MitmSetupPage::refreshTrust(bool announce) {
    isCheckingTrust_ = true;
    isTrusted_.reset();
    showTrustState();
    const auto stores = environment_.stores;
    const auto certificate = certificatePath_;
    runInBackground<setup::TrustReport>(
        this, [stores, certificate] { return setup::checkTrust(stores, certificate); },
        [this, announce, change = trustChanges_](setup::TrustReport trust) {
            if (change != trustChanges_) return;
            isCheckingTrust_ = false;
            isTrusted_ = trust.systemTrusts;
            trustedStoreNames_ = trust.trustedStoreNames();
            showTrustState();
            if (trust.systemTrusts && announce) report(tr("Certificate is trusted! ✓"));
            Q_EMIT actionFinished();
        });
}

void MitmSetupPage::removeTrust() {
    placeStatusNear(removeButton_);
    forgetTrustChecks();
    hideStatus();
    const auto stores = environment_.stores;
    runInBackground<setup::TrustActionResult>(
        this, [stores] { return setup::removeRoot(stores); },
        [this](setup::TrustActionResult result) {
            if (result.succeeded) {
                report(tr("Removed from trust stores"));
                if (certificateExists_) refreshTrust(false);
            } else {
                report(tr("Failed: ") + qt(result.error.empty() ? "Unknown error" : result.error));
            }
            Q_EMIT actionFinished();
        });
}

void MitmSetupPage::testHttpsProxy() {
    placeStatusNear(testButton_);
    report(tr("Testing HTTPS proxy..."));
    SessionManager& session = bridge_.session();
    // Always the loopback address and the port the proxy listens on now.
    const std::uint16_t port = session.isProxyRunning.get() ? session.proxyPort() : session.configuredPort();
    const std::string url = core_.persistence().loadHttpsTestURL();
    const std::filesystem::path bundle = environment_.stores.systemBundle;
    runInBackground<setup::ProxyTestOutcome>(
        this, [url, port, bundle] { return setup::testHttpsProxy(url, port, bundle); },
        [this](setup::ProxyTestOutcome outcome) {
            report(qt(outcome.message));
            Q_EMIT actionFinished();
        });
}

void MitmSetupPage::regenerateCertificate() {
    placeStatusNear(regenerateButton_);
    forgetTrustChecks();
    report(tr("Regenerating certificate..."));
    CertificateManager& certificates = core_.certificates();
    // The running proxy signs the next tunnel with the new root; no restart is needed.
    runInBackground<std::optional<std::string>>(
        this, [&certificates] { return certificates.replaceRoot(); },
        [this](std::optional<std::string> failure) {
            report(!failure ? tr("✓ New certificate in use. Trust it again where the old one was trusted.")
                            : tr("Failed: ") + qt(*failure));
            isTrusted_.reset();
            loadCertificateInfo();
            Q_EMIT actionFinished();
        });
}

void MitmSetupPage::resetAllCertificates() {
    placeStatusNear(resetButton_);
    forgetTrustChecks();
    report(tr("Resetting all certificates..."));
    const auto stores = environment_.stores;
    CertificateManager& certificates = core_.certificates();
    runInBackground<std::optional<std::string>>(
        this,
        [stores, &certificates] {
            setup::removeRoot(stores);  // what the stores say does not stop the new root
            return certificates.replaceRoot();
        },
        [this](std::optional<std::string> failure) {
            report(!failure ? tr("✓ All certificates reset: a new root is in use. Trust it to intercept HTTPS.")
                            : tr("Failed: ") + qt(*failure));
            isTrusted_.reset();
            loadCertificateInfo();
            Q_EMIT actionFinished();
        });
}

void MitmSetupPage::detectCurl() {
    const auto searchPath = environment_.searchPath;
    const auto prefixes = environment_.curlPrefixes;
    runInBackground<std::optional<setup::CurlLocation>>(
        this, [searchPath, prefixes] { return setup::detectCurl(searchPath, prefixes); },
        [this](std::optional<setup::CurlLocation> curl) {
            if (curl) {
                curlPath_ = curl->path;
                isHomebrewCurl_ = curl->isHomebrew;
                curlInfoText_ = setup::curlInfoText(*curl);
            } else {
                curlPath_.clear();
                isHomebrewCurl_ = false;
                curlInfoText_ = "Failed to detect curl: no curl on PATH";
            }
            showCurlState();
            Q_EMIT actionFinished();
        });
}

void MitmSetupPage::fixHomebrewCurl() {
    placeStatusNear(fixCurlButton_);
    if (!certificateExists_ || curlPath_.empty()) return;
    report(tr("Fixing Homebrew curl..."));
    const auto curl = curlPath_;
    const auto certificate = certificatePath_;
    const auto wrapper = environment_.stores.privilegeWrapper;
    const std::string command =
        curl.string() + " -x http://127.0.0.1:" + std::to_string(displayedPort()) + " " +
        core_.persistence().loadHttpsTestURL();
    runInBackground<setup::CurlFixResult>(
        this, [curl, certificate, wrapper] { return setup::addRootToCurlBundle(curl, certificate, wrapper); },
        [this, command](setup::CurlFixResult result) {
            using Outcome = setup::CurlFixResult::Outcome;
            if (result.outcome == Outcome::alreadyPresent) {
                report(tr("✓ Certificate already in Homebrew CA bundle"));
            } else if (result.outcome == Outcome::added) {
                report(tr("✓ Homebrew curl fixed! Test with: ") + qt(command));
            } else {
                report(tr("Failed: ") + qt(result.error.empty() ? "Unknown error" : result.error));
            }
            Q_EMIT actionFinished();
        });
}

}  // namespace morvalen::app
