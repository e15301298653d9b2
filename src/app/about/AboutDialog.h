#pragma once

#include <QDialog>
#include <QFrame>
#include <QFutureWatcher>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "setup/UpdateCheck.h"

namespace morvalen::app {

// The about window: name, version, the product page, the credits of the security sources, a
// manual update check against "<page>/version.txt" and the change log from
// "<page>/changelog.txt". Both fetches run on a worker; closing the window abandons them.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(std::string productPage, std::string appVersion, QWidget* parent = nullptr);
    ~AboutDialog() override;

    // How the browser is opened (the desktop's default browser unless replaced).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { openUrl_ = std::move(opener); }
    // Fetch settings (timeouts, the platform's proxy) for both fetches.
    void setFetchOptions(HttpClientOptions options);

    void checkForUpdates();
    void viewChangelog();
    void closeChangelog();
    // The product page's link, as a click on it does.
    void openProductPage();

    bool isCheckingForUpdates() const { return isCheckingForUpdates_; }
    bool isLoadingChangelog() const { return isLoadingChangelog_; }
    QPushButton& checkForUpdatesButton() { return *checkButton_; }
    QPushButton& viewChangelogButton() { return *changelogButton_; }
    QLabel& productPageLink() { return *link_; }
    QLabel& updateMessage() { return *updateMessage_; }
    QProgressBar& updateProgress() { return *updateProgress_; }
    QWidget& changelogPanel() { return *changelogPanel_; }
    // What the panel shows below its header: the log, or "Failed to load changelog".
    QString changelogShown() const;

Q_SIGNALS:
    void updateCheckFinished();
    void changelogFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The content's size, but never taller than the screen: the rest scrolls.
    void fitToScreen();
    QWidget* iconLabel();
    QWidget* creditsBlock();
    QFrame* changelogBlock();
    void showUpdateOutcome();
    void showChangelog();

    std::string productPage_;
    std::string appVersion_;
    // Seen by the fetches on the worker, so they stop when the window goes.
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    HttpClientOptions fetchOptions_;
    std::function<void(const QUrl&)> openUrl_;
    QScrollArea* scroll_;
    QWidget* content_;
    QLabel* link_;
    QPushButton* checkButton_;
    QProgressBar* updateProgress_;
    QLabel* updateMessage_;
    QPushButton* changelogButton_;
    QFrame* changelogPanel_;
    QProgressBar* changelogProgress_;
    QPlainTextEdit* changelogText_;
    QLabel* changelogFailed_;
    bool isCheckingForUpdates_ = false;
    bool isLoadingChangelog_ = false;
    // Declared last so that they go first: no result arrives at a half-destroyed window.
    QFutureWatcher<setup::UpdateCheckOutcome> checking_;
    QFutureWatcher<std::optional<std::string>> loadingChangelog_;
};

}  // namespace morvalen::app
