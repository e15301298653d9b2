/*
 * Shows the security filter's state and passes the user's changes on. Seven builder methods create
 * the group boxes once; after that showSessionState copies the session and feed state into the
 * widgets, while showWhitelist and showCredentialPlace refresh their own parts. Showing the page
 * calls reload, which asks for the stored domains and the Safe Browsing key through callbacks.
 * Filter and whitelist changes go to the security filter, the action and webhook values to the
 * session, the key to the feeds and the persistence manager. Those callbacks hold a QPointer, so
 * one that arrives after the page is gone does nothing.
 */
#include "app/settings/SecuritySettingsPage.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

#include "app/alerts/AlertPresentation.h"
#include "app/settings/SettingsPageParts.h"
#include "platform/AsciiCase.h"

namespace morvalen::app {

namespace {

// The view's length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<int>(value.size())); }

// Titles stay plain text: a group box measures its title without the emoji font's width.
QGroupBox* box(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    // Constructed with the group as parent, the layout installs itself there, which is what
    // layoutOf reads back.
    new QVBoxLayout(group);
    return group;
}

// The static_cast has no check: pass a widget made by box(), or another whose layout is a
// QVBoxLayout.
QVBoxLayout* layoutOf(QWidget* group) { return static_cast<QVBoxLayout*>(group->layout()); }

// "5 minutes ago", in whole units.
QString relativeToNow(TimePoint time) {
    // Division drops the remainder, so each unit holds until the next is full: 119 seconds give "1
    // minute ago", 7199 give "1 hour ago", 172800 give "2 days ago".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now() - time).count();
    const auto unit = [](long long count, const char* one, const char* many) {
        return QStringLiteral("%1 %2 ago").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    // A time ahead of the clock gives a negative count, shown as 0 seconds.
    if (seconds < 60) return unit(std::max<long long>(seconds, 0), "second", "seconds");
    if (seconds < 3600) return unit(seconds / 60, "minute", "minutes");
    if (seconds < 86400) return unit(seconds / 3600, "hour", "hours");
    return unit(seconds / 86400, "day", "days");
}

// A masked field with an action that shows its text while held on (never shown by default).
QLineEdit* secretField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setEchoMode(QLineEdit::Password);
    QAction* reveal = field->addAction(QIcon::fromTheme(QStringLiteral("view-visible")), QLineEdit::TrailingPosition);
    reveal->setCheckable(true);
    reveal->setToolTip(QObject::tr("Show"));
    QObject::connect(reveal, &QAction::toggled, field, [field](bool shown) {
        field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    return field;
}

// Blank or all-space input counts as no value, so clearing a secret field yields nullopt and not
// an empty string; " abc " yields "abc".
std::optional<std::string> entered(const QLineEdit& field) {
    const std::string value = field.text().trimmed().toStdString();
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

SecuritySettingsPage::SecuritySettingsPage(Core& core, SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent), core_(core), bridge_(bridge) {
    QVBoxLayout* layout = scrollingColumn(*this, 16);
    QWidget* content = layout->parentWidget();
    layout->addWidget(pageTitle(tr("Security Filters"), content));
    // A braced list is evaluated left to right, so the boxes are built in page order. Each is made
    // with the page as parent and then moved to the scrolled content widget.
    for (QWidget* group : {filterStatusBox(), categoriesBox(), sourcesBox(), feedsBox(), whitelistBox(),
                           webhookBox(), statisticsBox()}) {
        group->setParent(content);
        layout->addWidget(group);
    }
    layout->addStretch();

    connect(&bridge, &SessionBridge::securityStateChanged, this, &SecuritySettingsPage::showSessionState);
    connect(&bridge, &SessionBridge::securitySettingsChanged, this, &SecuritySettingsPage::showSessionState);
    // Needs the widgets made by the builders above, so it and the bridge connections come after
    // them.
    showSessionState();
}

QWidget* SecuritySettingsPage::filterStatusBox() {
    QGroupBox* group = box(tr("Filter Status"), this);
    filters_ = new QCheckBox(tr("Enable Security Filters"), group);
    layoutOf(group)->addWidget(filters_);
    auto* actionLine = new QHBoxLayout;
    actionLine->addWidget(new QLabel(tr("Action when threat detected:"), group));
    alertOnly_ = new QRadioButton(text(rawValue(SecurityAction::alert)), group);
    block_ = new QRadioButton(text(rawValue(SecurityAction::block)), group);
    // The group makes the two buttons exclusive; showSessionState relies on that when it sets
    // them.
    auto* choices = new QButtonGroup(group);
    choices->addButton(alertOnly_);
    choices->addButton(block_);
    actionLine->addWidget(alertOnly_);
    actionLine->addWidget(block_);
    actionLine->addStretch();
    layoutOf(group)->addLayout(actionLine);
    actionExplanation_ = captionLabel({}, group);
    layoutOf(group)->addWidget(actionExplanation_);
    // clicked, not toggled: only the user's change acts; showing the session's state does not.
    connect(filters_, &QCheckBox::clicked, this, &SecuritySettingsPage::switchFilters);
    connect(alertOnly_, &QRadioButton::clicked, this,
            [this] { bridge_.session().securityFilterAction.set(SecurityAction::alert); });
    connect(block_, &QRadioButton::clicked, this,
            [this] { bridge_.session().securityFilterAction.set(SecurityAction::block); });
    return group;
}

QWidget* SecuritySettingsPage::categoriesBox() {
    QGroupBox* group = box(tr("Detection Categories"), this);
    for (const QString& line : {tr("🌐 Malicious URLs (URLhaus, PhishTank, OpenPhish)"),
                                tr("📦 Supply Chain Attacks (CI/CD exfiltration, typosquatting)"),
                                tr("🔑 Credential Leaks (AWS keys, SSH keys, tokens)"),
                                tr("🪪 PII Leaks (emails, SSNs, credit cards)")}) {
        layoutOf(group)->addWidget(new QLabel(line, group));
    }
    return group;
}

QWidget* SecuritySettingsPage::sourcesBox() {
    QGroupBox* group = box(tr("Detection Sources"), this);
    QVBoxLayout* layout = layoutOf(group);
    auto* heading = new QLabel(tr("Understanding Alert Sources"), group);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    const auto entry = [&](const QString& title, const QString& line) {
        auto* titleLabel = new QLabel(title, group);
        titleLabel->setFont(bold);
        layout->addWidget(titleLabel);
        layout->addWidget(captionLabel(line, group));
    };
    entry(tr("Threat Feeds (URLhaus, PhishTank, OpenPhish)"),
          tr("Known malicious URLs from public threat intelligence databases"));
    entry(tr("Google Safe Browsing"), tr("Google's malware and phishing detection service (requires API key)"));
    entry(tr("Pattern Detection (Gitleaks v8.25.0+)"),
          tr("Industry-standard secret detection using Gitleaks patterns with Shannon entropy validation. Detects "
             "AWS keys, GitHub tokens, Google API keys, SSH keys, and 15+ credential types. Includes smart "
             "filtering to reduce false positives."));
    auto* link = new QLabel(QStringLiteral("<a href=\"https://github.com/gitleaks/gitleaks\">%1</a>").arg(tr("About Gitleaks")), group);
    // Without this a clicked link is reported by linkActivated and no browser opens.
    link->setOpenExternalLinks(true);
    layout->addWidget(link);
    entry(tr("Heuristic Detection"),
          tr("Behavioral analysis for typosquatting, suspicious TLDs, and CI/CD token exfiltration attempts"));
    auto* falsePositives = new QLabel(tr("False Positives"), group);
    falsePositives->setFont(bold);
    layout->addWidget(falsePositives);
    layout->addWidget(captionLabel(tr("The system automatically filters out:\n"
                              "  • Test emails (example.com, localhost, noreply)\n"
                              "  • Sequential SSNs (123-45-6789, 111-11-1111)\n"
                              "  • Example API keys containing 'your_', 'replace', 'xxx'\n"
                              "  • JWT tokens in documentation (containing 'example')"),
                           group));
    layout->addWidget(captionLabel(tr("If you still see false positives, click the alert to view the 'Detected Pattern' "
                              "and mark it as a false positive for tracking."),
                           group));
    return group;
}

QWidget* SecuritySettingsPage::feedsBox() {
    QGroupBox* group = box(tr("Threat Intelligence Feeds"), this);
    QVBoxLayout* layout = layoutOf(group);
    auto* statusLine = new QHBoxLayout;
    statusLine->addWidget(new QLabel(tr("Status:"), group));
    feedStatus_ = new QLabel(group);
    statusLine->addWidget(feedStatus_, 1);
    layout->addLayout(statusLine);
    lastUpdated_ = new QLabel(group);
    layout->addWidget(lastUpdated_);
    updateFeeds_ = new QPushButton(tr("Update Feeds Now"), group);
    // Maximum keeps the button from growing past its size hint, so it does not stretch across the
    // column.
    updateFeeds_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(updateFeeds_, &QPushButton::clicked, this, &SecuritySettingsPage::updateFeeds);
    layout->addWidget(updateFeeds_);
    layout->addWidget(captionLabel(tr("Sources: URLhaus, PhishTank, OpenPhish, Google Safe Browsing"), group));
    layout->addWidget(captionLabel(tr("Feeds auto-update every 30 minutes when enabled"), group));

    auto* safeBrowsing = new QLabel(tr("Google Safe Browsing API (Optional)"), group);
    QFont bold = safeBrowsing->font();
    bold.setBold(true);
    safeBrowsing->setFont(bold);
    layout->addWidget(safeBrowsing);
    safeBrowsingKey_ = secretField(tr("API Key"), group);
    safeBrowsingKey_->setEnabled(false);  // until the stored key has been read
    // Emitted on Return and again when the field loses focus, so saveSafeBrowsingKey has to cope
    // with calls that bring no change.
    connect(safeBrowsingKey_, &QLineEdit::editingFinished, this, &SecuritySettingsPage::saveSafeBrowsingKey);
    layout->addWidget(safeBrowsingKey_);
    auto* link = new QLabel(
        QStringLiteral("<a href=\"https://console.cloud.google.com/apis/credentials\">%1</a>").arg(tr("Get API Key")), group);
    link->setOpenExternalLinks(true);
    layout->addWidget(link);
    layout->addWidget(captionLabel(tr("Get your free API key from Google Cloud Console."), group));
    keyPlace_ = captionLabel(QString(), group);
    layout->addWidget(keyPlace_);
    return group;
}

QWidget* SecuritySettingsPage::whitelistBox() {
    QGroupBox* group = box(tr("Whitelisted Domains"), this);
    QVBoxLayout* layout = layoutOf(group);
    layout->addWidget(captionLabel(tr("Trusted domains bypass all security checks"), group));
    auto* addLine = new QHBoxLayout;
    whitelistField_ = new QLineEdit(group);
    whitelistField_->setPlaceholderText(QStringLiteral("api.example.com"));
    whitelistAdd_ = new QPushButton(tr("Add"), group);
    whitelistAdd_->setEnabled(false);
    whitelistAdd_->setAutoDefault(false);
    // The test is on the untrimmed text, so spaces alone enable the button; addWhitelistDomain
    // trims and then drops such input.
    connect(whitelistField_, &QLineEdit::textChanged, this,
            [this](const QString& value) { whitelistAdd_->setEnabled(!value.isEmpty()); });
    connect(whitelistAdd_, &QPushButton::clicked, this, &SecuritySettingsPage::addWhitelistDomain);
    // Return reaches the slot even while the button is disabled, so the slot needs its own check
    // for an empty name.
    connect(whitelistField_, &QLineEdit::returnPressed, this, &SecuritySettingsPage::addWhitelistDomain);
    addLine->addWidget(whitelistField_, 1);
    addLine->addWidget(whitelistAdd_);
    layout->addLayout(addLine);
    // A layout of its own for the rows, so showWhitelist can empty and refill it and leave the
    // input line alone.
    whitelistRows_ = new QVBoxLayout;
    layout->addLayout(whitelistRows_);
    return group;
}

QWidget* SecuritySettingsPage::webhookBox() {
    QGroupBox* group = box(tr("Webhook Alerts"), this);
    QVBoxLayout* layout = layoutOf(group);
    webhookEnabled_ = new QCheckBox(tr("Send alerts to webhook"), group);
    layout->addWidget(webhookEnabled_);
    // One container for the URL, token and severities lets showSessionState hide them together.
    webhookDetails_ = new QWidget(group);
    auto* details = new QVBoxLayout(webhookDetails_);
    details->setContentsMargins(0, 0, 0, 0);
    details->addWidget(new QLabel(tr("Webhook URL:"), webhookDetails_));
    webhookUrl_ = new QLineEdit(webhookDetails_);
    webhookUrl_->setPlaceholderText(QStringLiteral("https://hooks.example.com/alerts"));
    details->addWidget(webhookUrl_);
    details->addWidget(new QLabel(tr("Authorization Token (optional):"), webhookDetails_));
    webhookToken_ = secretField(tr("Bearer token"), webhookDetails_);
    details->addWidget(webhookToken_);
    tokenPlace_ = captionLabel(QString(), webhookDetails_);
    details->addWidget(tokenPlace_);
    details->addWidget(new QLabel(tr("Send for severities:"), webhookDetails_));
    auto* severities = new QHBoxLayout;
    for (const AlertSeverity severity : allAlertSeverities) {
        auto* toggle = new QCheckBox(text(rawValue(severity)), webhookDetails_);
        webhookSeverities_[static_cast<std::size_t>(severity)] = toggle;
        severities->addWidget(toggle);
        connect(toggle, &QCheckBox::clicked, this, [this, severity](bool on) {
            // The change runs before changeWebhook returns, so capturing on and severity by
            // reference holds.
            changeWebhook([&](WebhookConfig& config) {
                auto& selected = config.severityFilter;
                // Ticking appends a severity not yet listed and unticking removes it: [A, B]
                // becomes [A, B, C] when C is ticked, then [B, C] when A is unticked. A repeated
                // tick adds no second entry.
                const auto found = std::find(selected.begin(), selected.end(), severity);
                if (on && found == selected.end()) selected.push_back(severity);
                if (!on) selected.erase(std::remove(selected.begin(), selected.end(), severity), selected.end());
            });
        });
    }
    severities->addStretch();
    details->addLayout(severities);
    layout->addWidget(webhookDetails_);
    layout->addWidget(captionLabel(tr("Useful for headless deployments and team monitoring"), group));
    connect(webhookEnabled_, &QCheckBox::clicked, this,
            [this](bool on) { changeWebhook([on](WebhookConfig& config) { config.enabled = on; }); });
    connect(webhookUrl_, &QLineEdit::editingFinished, this, [this] {
        changeWebhook([url = webhookUrl_->text().trimmed().toStdString()](WebhookConfig& config) { config.url = url; });
    });
    connect(webhookToken_, &QLineEdit::editingFinished, this, [this] {
        // A cleared field stores no token at all, since entered returns nullopt for it.
        changeWebhook([token = entered(*webhookToken_)](WebhookConfig& config) { config.authToken = token; });
    });
    return group;
}

QWidget* SecuritySettingsPage::statisticsBox() {
    QGroupBox* group = box(tr("Statistics"), this);
    statistics_ = new QLabel(group);
    // The text built in showSessionState contains HTML tags, which have to be rendered and not
    // shown.
    statistics_->setTextFormat(Qt::RichText);
    layoutOf(group)->addWidget(statistics_);
    return group;
}

void SecuritySettingsPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Runs on each show, so changes made elsewhere while the page was hidden are picked up.
    reload();
}

void SecuritySettingsPage::reload() {
    // Replaces the result text of an earlier update on this page with the feeds' own status.
    feedUpdateStatus_ = QString::fromStdString(core_.threatFeeds().feedStatus());
    showSessionState();
    QPointer<SecuritySettingsPage> self(this);
    core_.database().getWhitelistedDomains([self](std::vector<std::string> domains) {
        SecuritySettingsPage* page = self.data();
        if (page == nullptr) return;
        page->whitelisted_ = std::move(domains);
        page->showWhitelist();
    });
    core_.persistence().loadSafeBrowsingAPIKey(core_.mainQueue(), [self](std::optional<std::string> key) {
        SecuritySettingsPage* page = self.data();
        if (page == nullptr) return;
        page->storedKey_ = std::move(key);
        // From here on saveSafeBrowsingKey accepts input. setText does not emit editingFinished,
        // so filling the field does not save the key.
        page->keyLoaded_ = true;
        page->safeBrowsingKey_->setText(QString::fromStdString(page->storedKey_.value_or("")));
        page->safeBrowsingKey_->setEnabled(true);
        // The read has asked the Secret Service: where secrets go is known now.
        page->showCredentialPlace();
    });
    // Shows the place as known now; the callback above repeats this once the key has been read.
    showCredentialPlace();
}

void SecuritySettingsPage::showCredentialPlace() {
    const CredentialStore& credentials = core_.credentials();
    const QString file = QString::fromStdString(credentials.fallbackFile().string());
    QString place;
    // place is left empty for a value without a case, so a new storage place needs its own
    // sentence here.
    switch (credentials.place()) {
        case CredentialStore::Place::secretService:
            place = tr("Kept in the Secret Service (your desktop's keyring), never in the settings file.");
            break;
        case CredentialStore::Place::file:
            place = tr("No Secret Service answered: kept in %1 (readable by you only), never in the settings file.")
                        .arg(file);
            break;
        case CredentialStore::Place::memory:
            // An empty path means there is no file to name, so the shorter sentence is used.
            place = file.isEmpty() ? tr("Kept for this run only.")
                                   : tr("No Secret Service answered and %1 could not be written: kept for this "
                                        "run only.")
                                         .arg(file);
            break;
    }
    keyPlace_->setText(place);
    tokenPlace_->setText(place);
}

// Switching on puts into effect what a start with filters on would have: the stored Safe
// Browsing key, a first feed download, the question for notifications.
void SecuritySettingsPage::switchFilters(bool enabled) {
    if (!enabled) {
        core_.securityFilter().disable();
        return;
    }
    core_.securityFilter().enable();
    // A key the feeds already hold is kept, and the stored one is passed on only after it has been
    // read. It is set before updateFeeds so that the download below starts with it in place.
    if (keyLoaded_ && !core_.threatFeeds().safeBrowsingAPIKey()) core_.threatFeeds().setSafeBrowsingAPIKey(storedKey_);
    // An existing update time skips the download, so switching off and on again does not fetch the
    // feeds each time.
    if (!core_.threatFeeds().lastUpdateTime()) updateFeeds();
    core_.notifications().requestAuthorization();
}

void SecuritySettingsPage::updateFeeds() {
    // Set before bootstrap is called, since the callback overwrites it with the result.
    feedUpdateStatus_ = tr("Updating...");
    showSessionState();
    QPointer<SecuritySettingsPage> self(this);
    // The flag and the failure list are separate: a round can load data and still report failed
    // sources. With failures a and b the text is "Updated; failed: a; b" or "Update failed: a; b";
    // with none the plain sentence is used.
    core_.threatFeeds().bootstrap([self](bool loaded) {
        SecuritySettingsPage* page = self.data();
        if (page == nullptr) return;
        QStringList failures;
        for (const std::string& failure : page->core_.threatFeeds().lastRoundFailures()) {
            failures << QString::fromStdString(failure);
        }
        if (loaded) {
            page->feedUpdateStatus_ = failures.isEmpty()
                                          ? tr("Updated successfully")
                                          : tr("Updated; failed: %1").arg(failures.join(QStringLiteral("; ")));
        } else {
            page->feedUpdateStatus_ = failures.isEmpty() ? tr("Update failed")
                                                         : tr("Update failed: %1").arg(failures.join(QStringLiteral("; ")));
        }
        page->showSessionState();
    });
}

void SecuritySettingsPage::saveSafeBrowsingKey() {
    // Before the first read has finished the field is empty, and saving that would replace the
    // stored key with none.
    if (!keyLoaded_) return;
    const std::optional<std::string> key = entered(*safeBrowsingKey_);
    // Leaving the field unchanged ends here, and so does the second editingFinished after Return,
    // as storedKey_ is updated first below.
    if (key == storedKey_) return;
    storedKey_ = key;
    core_.threatFeeds().setSafeBrowsingAPIKey(key);
    core_.persistence().saveSafeBrowsingAPIKey(key);
}

void SecuritySettingsPage::addWhitelistDomain() {
    const std::string domain = whitelistField_->text().trimmed().toStdString();
    if (domain.empty()) return;
    core_.securityFilter().addWhitelistDomain(domain);
    // Listed as the filter keeps it (lower case), once.
    const std::string stored = asciiLowercased(domain);
    // Entering API.Example.com lists api.example.com, and entering it again adds no row. The list
    // is changed here without another read of the database.
    if (std::find(whitelisted_.begin(), whitelisted_.end(), stored) == whitelisted_.end()) whitelisted_.push_back(stored);
    whitelistField_->clear();
    showWhitelist();
}

void SecuritySettingsPage::removeWhitelistedDomain(const std::string& domain) {
    core_.securityFilter().removeWhitelistDomain(domain);
    std::erase(whitelisted_, domain);
    showWhitelist();
}

void SecuritySettingsPage::showWhitelist() {
    while (QLayoutItem* item = whitelistRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const std::string& domain : whitelisted_) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(QString::fromStdString(domain), row), 1);
        auto* trash = new QToolButton(row);
        trash->setText(QStringLiteral("🗑"));
        trash->setToolTip(tr("Remove %1").arg(QString::fromStdString(domain)));
        trash->setStyleSheet(QStringLiteral("color: #d73a31;"));
        trash->setAutoRaise(true);
        // domain is copied into the lambda: the loop variable refers to an element of
        // whitelisted_, which addWhitelistDomain and reload can move or replace while the row
        // still exists.
        connect(trash, &QToolButton::clicked, this, [this, domain] { removeWhitelistedDomain(domain); });
        line->addWidget(trash);
        whitelistRows_->addWidget(row);
    }
}

// Edits a copy of the session's config and sets it when the copy differs. An editingFinished
// without an edit thus leaves the session value alone, and a control changes its own field while
// the others keep their values.
void SecuritySettingsPage::changeWebhook(const std::function<void(WebhookConfig&)>& change) {
    WebhookConfig config = bridge_.session().webhookConfig.get();
    change(config);
    if (config != bridge_.session().webhookConfig.get()) bridge_.session().webhookConfig.set(config);
}

void SecuritySettingsPage::showSessionState() {
    const SessionManager& session = bridge_.session();
    const bool enabled = session.securityFiltersEnabled.get();
    filters_->setChecked(enabled);
    const bool blocks = session.securityFilterAction.get() == SecurityAction::block;
    // Qt ignores unchecking the checked button of an exclusive group. When blocks is true this
    // call may therefore do nothing, and checking block_ on the next line clears alertOnly_.
    alertOnly_->setChecked(!blocks);
    block_->setChecked(blocks);
    // The action can be picked while filters are on; the choice stays visible when they are off.
    alertOnly_->setEnabled(enabled);
    block_->setEnabled(enabled);
    actionExplanation_->setText(blocks ? tr("✋ Block Request: Prevent flagged requests")
                                       : tr("Alert Only: Log threats, allow traffic"));

    // This page's own text, such as "Updating...", comes before the feeds' status, which is used
    // when the page has none.
    feedStatus_->setText(feedUpdateStatus_.isEmpty() ? QString::fromStdString(core_.threatFeeds().feedStatus())
                                                     : feedUpdateStatus_);
    const auto updated = core_.threatFeeds().lastUpdateTime();
    lastUpdated_->setVisible(updated.has_value());
    // Worked out at this call; no timer here renews it, so the age stands still until the next
    // refresh.
    if (updated) lastUpdated_->setText(tr("Last Updated: %1").arg(relativeToNow(*updated)));

    const WebhookConfig& webhook = session.webhookConfig.get();
    webhookEnabled_->setChecked(webhook.enabled);
    webhookDetails_->setVisible(webhook.enabled);  // hidden, the values stay
    // A refresh can arrive while the user is typing, so a field with the focus is left as it is.
    // The token field is treated the same way.
    if (!webhookUrl_->hasFocus()) webhookUrl_->setText(QString::fromStdString(webhook.url));
    if (!webhookToken_->hasFocus()) webhookToken_->setText(QString::fromStdString(webhook.authToken.value_or("")));
    for (const AlertSeverity severity : allAlertSeverities) {
        const auto& selected = webhook.severityFilter;
        webhookSeverities_[static_cast<std::size_t>(severity)]->setChecked(
            std::find(selected.begin(), selected.end(), severity) != selected.end());
    }

    // Indexed by the severity's enum value, so these must stay within 0 to 3; a further severity
    // needs a larger array. The braces start each counter at 0.
    std::array<int, 4> counts{};
    for (const SecurityAlert& alert : session.securityAlerts.get()) ++counts[static_cast<std::size_t>(alert.severity)];
    QString statistics = tr("Total Alerts: <b>%1</b>").arg(session.securityAlerts.get().size());
    for (const AlertSeverity severity : allAlertSeverities) {
        // name() gives the colour as #rrggbb, which the style attribute takes as it is. Counts of
        // 2, 0, 1, 0 give one line each, a severity without alerts showing 0.
        statistics += QStringLiteral("<br>%1: <b style=\"color:%2\">%3</b>")
                          .arg(text(rawValue(severity)))
                          .arg(severityColour(severity).name())
                          .arg(counts[static_cast<std::size_t>(severity)]);
    }
    statistics_->setText(statistics);
}

}  // namespace morvalen::app
