#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/common/SessionBridge.h"
#include "core/Core.h"

namespace morvalen::app {

// The security settings: the filter switch and action, what is detected and by whom, the threat
// feeds with "Update Feeds Now" and the Safe Browsing key, the whitelist, the webhook and the
// alert statistics. Changes go to the running monitor at once; the session saves its settings,
// and the key and the webhook token go to the credential store only. A page of its own so that
// a settings window can host it as one tab.
class SecuritySettingsPage : public QScrollArea {
    Q_OBJECT
public:
    SecuritySettingsPage(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);

    // Reloads what the page shows from its sources: the feed status, the whitelist and the
    // stored key (every time the page appears).
    void reload();

    QCheckBox& filtersSwitch() { return *filters_; }
    QRadioButton& alertOnlyChoice() { return *alertOnly_; }
    QRadioButton& blockChoice() { return *block_; }
    QLabel& actionExplanation() { return *actionExplanation_; }
    QLabel& feedStatusLabel() { return *feedStatus_; }
    QPushButton& updateFeedsButton() { return *updateFeeds_; }
    QLineEdit& safeBrowsingKeyField() { return *safeBrowsingKey_; }
    QLineEdit& whitelistField() { return *whitelistField_; }
    QPushButton& whitelistAddButton() { return *whitelistAdd_; }
    const std::vector<std::string>& whitelistedDomains() const { return whitelisted_; }
    void removeWhitelistedDomain(const std::string& domain);
    QCheckBox& webhookSwitch() { return *webhookEnabled_; }
    QLineEdit& webhookUrlField() { return *webhookUrl_; }
    QLineEdit& webhookTokenField() { return *webhookToken_; }
    QCheckBox& webhookSeverity(AlertSeverity severity) { return *webhookSeverities_[static_cast<std::size_t>(severity)]; }
    QLabel& statisticsLabel() { return *statistics_; }
    // Where the key and the webhook token are kept (the credential store's place), under each.
    QLabel& keyPlaceLabel() { return *keyPlace_; }
    QLabel& tokenPlaceLabel() { return *tokenPlace_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* filterStatusBox();
    QWidget* categoriesBox();
    QWidget* sourcesBox();
    QWidget* feedsBox();
    QWidget* whitelistBox();
    QWidget* webhookBox();
    QWidget* statisticsBox();

    void switchFilters(bool enabled);
    void updateFeeds();
    void saveSafeBrowsingKey();
    void addWhitelistDomain();
    void showWhitelist();
    void changeWebhook(const std::function<void(WebhookConfig&)>& change);
    void showSessionState();
    void showCredentialPlace();

    Core& core_;
    SessionBridge& bridge_;
    QString feedUpdateStatus_;
    std::vector<std::string> whitelisted_;
    // The key as stored, once loaded: what the field shows and what switching filters on uses.
    std::optional<std::string> storedKey_;
    bool keyLoaded_ = false;

    QCheckBox* filters_ = nullptr;
    QRadioButton* alertOnly_ = nullptr;
    QRadioButton* block_ = nullptr;
    QLabel* actionExplanation_ = nullptr;
    QLabel* feedStatus_ = nullptr;
    QLabel* lastUpdated_ = nullptr;
    QPushButton* updateFeeds_ = nullptr;
    QLineEdit* safeBrowsingKey_ = nullptr;
    QLineEdit* whitelistField_ = nullptr;
    QPushButton* whitelistAdd_ = nullptr;
    QVBoxLayout* whitelistRows_ = nullptr;
    QCheckBox* webhookEnabled_ = nullptr;
    QWidget* webhookDetails_ = nullptr;
    QLineEdit* webhookUrl_ = nullptr;
    QLineEdit* webhookToken_ = nullptr;
    std::array<QCheckBox*, 4> webhookSeverities_{};
    QLabel* statistics_ = nullptr;
    QLabel* keyPlace_ = nullptr;
    QLabel* tokenPlace_ = nullptr;
};

}  // namespace morvalen::app
