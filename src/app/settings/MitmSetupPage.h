#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/SessionBridge.h"
#include "setup/CurlDetection.h"
#include "setup/TrustStores.h"
#include "core/Core.h"

namespace morvalen::app {

// HTTPS interception setup: the root's file, trusting it in this machine's stores, checking and removing that trust, the proxy test, curl.
// Every command, file change and request runs on a worker; its result comes back here. The page
// reloads whenever it is shown.
class MitmSetupPage : public QScrollArea {
    Q_OBJECT
public:
    MitmSetupPage(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);

    // Where the stores are, where curl is looked for and which prefixes are Homebrew's: the
    // machine's own by default; tests give throw-away ones before the page is first shown.
    struct Environment {
        setup::TrustStoreConfig stores;
        setup::CurlPrefixes curlPrefixes;
        std::string searchPath;  // PATH's syntax
    };
    void setEnvironment(Environment environment) { environment_ = std::move(environment); }

    // The page's state, as the actions leave it.
    const std::filesystem::path& certificatePath() const { return certificatePath_; }
    bool certificateExists() const { return certificateExists_; }
    std::optional<bool> isTrusted() const { return isTrusted_; }
    bool isCheckingTrust() const { return isCheckingTrust_; }
    bool isHomebrewCurl() const { return isHomebrewCurl_; }
    QString installCommand() const;
    // The status message, empty while it is hidden.
    QString statusText() const;

    QPushButton& trustButton() { return *trustButton_; }
    QPushButton& checkTrustButton() { return *checkButton_; }
    QPushButton& removeTrustButton() { return *removeButton_; }
    QPushButton& testProxyButton() { return *testButton_; }
    QPushButton& regenerateButton() { return *regenerateButton_; }
    QPushButton& resetButton() { return *resetButton_; }
    QPushButton& detectCurlButton() { return *detectCurlButton_; }
    QPushButton& fixCurlButton() { return *fixCurlButton_; }
    QPushButton& copyCommandButton() { return *copyCommandButton_; }
    QLabel& statusLabel() { return *status_; }
    QLabel& trustStateLabel() { return *trustState_; }
    QLabel& trustedStoresLabel() { return *trustedStores_; }
    QLabel& curlInfoLabel() { return *curlInfo_; }
    QLabel& copyConfirmationLabel() { return *copyConfirmation_; }
    QGroupBox& homebrewBox() { return *homebrewBox_; }
    // The dialogs while they are open (null otherwise).
    QMessageBox* manualInstructionsDialog() { return manualDialog_.data(); }
    QMessageBox* resetConfirmationDialog() { return resetDialog_.data(); }

    void loadCertificateInfo();
    void trustCertificate();
    void checkTrustStatus();
    void removeTrust();
    void testHttpsProxy();
    void regenerateCertificate();
    void resetAllCertificates();  // after the confirmation
    void detectCurl();
    void fixHomebrewCurl();
    // The way to trust the root by hand; without a password prompt (no polkit agent), the command
    // to run in a terminal with a Copy button. Escape closes it.
    void showManualInstructions(bool noPasswordPrompt = false);
    void openCertificateLocation();

Q_SIGNALS:
    // A worker's result has been shown (for tests and the screenshot tool).
    void actionFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPage();
    // Shows the outcome of an action; it stays until the next one.
    void report(const QString& text);
    // Moves the status line into the box of this control (before the action reports).
    void placeStatusNear(QWidget* control);
    void hideStatus();
    void refreshTrust(bool announce);
    void forgetTrustChecks();
    void showCertificateState();
    void showTrustState();
    void showCurlState();
    std::uint16_t displayedPort() const;
    QString httpsTestUrl() const;

    Core& core_;
    SessionBridge& bridge_;
    Environment environment_;

    std::filesystem::path certificatePath_;
    bool certificateExists_ = false;
    std::optional<bool> isTrusted_;
    bool isCheckingTrust_ = false;
    // Counts the actions that change what the stores hold; a trust check started before one of
    // them answers for a state that is gone and is dropped.
    std::uint64_t trustChanges_ = 0;
    std::string trustedStoreNames_;
    std::string curlInfoText_;
    std::filesystem::path curlPath_;
    bool isHomebrewCurl_ = false;

    // One timer per message kind: a newer message restarts it, so an older delay never hides it.
    QTimer copyHide_;
    QTimer trustCheckDelay_;

    QLabel* pathLabel_ = nullptr;
    QLabel* pathIcon_ = nullptr;
    QLabel* quickInstallHint_ = nullptr;
    QPushButton* trustButton_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* trustState_ = nullptr;
    QLabel* trustedStores_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QLabel* installCommand_ = nullptr;
    QPushButton* copyCommandButton_ = nullptr;
    QLabel* copyConfirmation_ = nullptr;
    QLabel* proxyPortStep_ = nullptr;
    QLabel* curlPostCommand_ = nullptr;
    QPushButton* regenerateButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QLabel* locationDetail_ = nullptr;
    QGroupBox* homebrewBox_ = nullptr;
    QPushButton* fixCurlButton_ = nullptr;
    QLabel* curlInfo_ = nullptr;
    QPushButton* detectCurlButton_ = nullptr;
    QLabel* systemCurlCommand_ = nullptr;
    QLabel* caCertCurlCommand_ = nullptr;
    QPointer<QMessageBox> manualDialog_;
    QPointer<QMessageBox> resetDialog_;
};

}  // namespace morvalen::app
