#include "app/welcome/WelcomePages.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

#include <utility>

#include "app/common/StepView.h"
#include "app/welcome/WelcomeParts.h"

namespace morvalen::app::welcome {

namespace {

const QString caCommonName = QStringLiteral("Morvalen Proxy Root CA");

// A page: its header, then its rows in a column.
struct Page {
    QWidget* widget;
    QVBoxLayout* column;

    Page(const QString& symbol, const QString& title, QWidget* parent)
        : widget(new QWidget(parent)), column(new QVBoxLayout(widget)) {
        column->setContentsMargins(48, 8, 48, 8);
        column->setSpacing(8);
        column->addWidget(pageHeader(symbol, title, widget));
        column->addSpacing(8);
    }
    void add(QWidget* child) { column->addWidget(child); }
    void feature(const QString& symbol, const QString& text) { add(featureRow(symbol, text, widget)); }
    void info(const QString& symbol, const QString& text, const QFont& font = subheadlineFont()) {
        add(infoRow(symbol, text, widget, font));
    }
    QLabel* text(const QString& value, const QFont& font = QApplication::font()) {
        QLabel* label = textLabel(value, font, widget);
        label->setWordWrap(true);
        add(label);
        return label;
    }
    void gap(int pixels) { column->addSpacing(pixels); }
    QWidget* done() {
        column->addStretch();
        return widget;
    }
};

QFrame* box(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::AlternateBase);
    return frame;
}

QWidget* proxyPage(QWidget* parent) {
    Page page(QStringLiteral("🌐"), QObject::tr("HTTP/HTTPS MITM Proxy"), parent);
    page.feature(QStringLiteral("👁️"), QObject::tr("Intercept and inspect all HTTP/HTTPS traffic"));
    page.feature(QStringLiteral("✏️"), QObject::tr("Modify requests and responses in real-time"));
    page.feature(QStringLiteral("🔍"), QObject::tr("Search and filter with full-text search"));
    page.feature(QStringLiteral("🔄"), QObject::tr("Replay and edit requests"));
    page.feature(QStringLiteral("📄"), QObject::tr("Export as HAR or cURL"));
    return page.done();
}

QWidget* dataFolderPage(QWidget* parent) {
    Page page(QStringLiteral("📂"), QObject::tr("Data Folder Setup"), parent);
    page.text(QObject::tr("On first launch, Morvalen Proxy will create a data folder:"));
    page.info(QStringLiteral("📁"), QStringLiteral("~/.morvalen-proxy/"), monospaceFont());
    page.gap(4);
    page.text(QObject::tr("This folder contains:"));
    page.info(QStringLiteral("🔒"), QObject::tr("SSL certificates for HTTPS interception"));
    page.info(QStringLiteral("💾"), QObject::tr("SQLite database with transaction history"));
    page.info(QStringLiteral("⚙️"), QObject::tr("Application settings and preferences"));
    page.gap(4);
    page.info(QStringLiteral("ℹ️"), QObject::tr("You can safely delete this folder to reset the app"), captionFont());
    return page.done();
}

QWidget* certificatePage(QWidget* parent) {
    Page page(QStringLiteral("🛡️"), QObject::tr("Certificate Installation"), parent);
    page.text(QObject::tr("Steps:"), headlineFont());
    const QStringList steps = {
        QObject::tr("Open Settings (Ctrl+,)"),
        QObject::tr("Go to MITM Setup tab"),
        QObject::tr("Click 'Trust Certificate'"),
        QObject::tr("Enter your password when asked: '%1' (ca-cert.pem) is added to the system's and the "
                    "browsers' trusted roots")
            .arg(caCommonName),
        QObject::tr("Click 'Check Trust Status' to confirm"),
    };
    for (int i = 0; i < steps.size(); ++i) page.add(new StepView(i + 1, steps[i], page.widget));
    page.gap(4);
    page.text(QObject::tr("Alternative (Terminal):"), headlineFont());
    QFrame* commandBox = box(page.widget);
    auto* commandLayout = new QVBoxLayout(commandBox);
    QLabel* command = textLabel(QStringLiteral("sudo cp ~/.morvalen-proxy/ca-cert.pem "
                                               "/usr/local/share/ca-certificates/morvalen-proxy.crt && "
                                               "sudo update-ca-certificates"),
                                monospaceFont(), commandBox);
    command->setWordWrap(true);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    commandLayout->addWidget(command);
    page.add(commandBox);
    page.gap(4);
    page.info(QStringLiteral("⚠️"), QObject::tr("REQUIRED: Install the root certificate to intercept HTTPS traffic"));
    return page.done();
}

QWidget* configurationPage(std::uint16_t port, QWidget* parent) {
    Page page(QStringLiteral("⚙️"), QObject::tr("Proxy Configuration"), parent);
    page.text(QObject::tr("Configure your browser or application to use the proxy:"));
    QFrame* quickSetup = box(page.widget);
    auto* grid = new QGridLayout(quickSetup);
    grid->addWidget(textLabel(QObject::tr("Quick Setup:"), headlineFont(), quickSetup), 0, 0, 1, 2);
    const QString portText = QString::number(port);
    const std::pair<QString, QString> rows[] = {{QObject::tr("Host:"), QStringLiteral("127.0.0.1")},
                                                {QObject::tr("Port:"), portText}};
    int line = 1;
    for (const auto& [name, value] : rows) {
        QLabel* label = textLabel(name, QApplication::font(), quickSetup);
        label->setFixedWidth(60);
        QLabel* shown = textLabel(value, monospaceFont(), quickSetup);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, line, 0);
        grid->addWidget(shown, line, 1);
        ++line;
    }
    grid->setColumnStretch(1, 1);
    page.add(quickSetup);
    page.gap(4);
    for (const QString& text : {QObject::tr("• Linux desktop: Settings → Network → Network Proxy"),
                                QObject::tr("• Firefox: Settings → Network Settings → Manual"),
                                QObject::tr("• Chrome: Settings → System → Proxy"),
                                QObject::tr("• Terminal: export http_proxy=http://127.0.0.1:%1").arg(portText)}) {
        page.text(text);
    }
    page.gap(4);
    page.info(QStringLiteral("💡"), QObject::tr("Click 'Start Proxy' in the toolbar to begin capturing traffic"));
    return page.done();
}

QWidget* securityPage(QWidget* parent) {
    Page page(QStringLiteral("🚨"), QObject::tr("Security Filtering"), parent);
    page.text(QObject::tr("Morvalen includes advanced security filtering to detect:"));
    page.info(QStringLiteral("ℹ️"), QObject::tr("Optional feature - disabled by default"));
    page.gap(4);
    page.info(QStringLiteral("🌐"), QObject::tr("Malicious URLs (URLhaus, PhishTank, OpenPhish, Google Safe Browsing)"));
    page.info(QStringLiteral("📦"), QObject::tr("Supply Chain Attacks (CI/CD token exfiltration, typosquatting)"));
    page.info(QStringLiteral("🔑"), QObject::tr("Credential Leaks (AWS keys, SSH keys, GitHub tokens)"));
    page.info(QStringLiteral("🪪"), QObject::tr("PII Leaks (emails, credit cards, SSNs)"));
    page.gap(4);
    page.text(QObject::tr("How it works:"), headlineFont());
    for (const QString& text :
         {QObject::tr("• Enable in Settings → Security tab"), QObject::tr("• Choose Alert Only or Block mode"),
          QObject::tr("• Mark false positives to improve accuracy"), QObject::tr("• Whitelist trusted domains"),
          QObject::tr("• Export alerts as JSON/CSV"), QObject::tr("• Optional webhook notifications for teams")}) {
        page.text(text, subheadlineFont());
    }
    page.gap(4);
    page.info(QStringLiteral("✅"), QObject::tr("Perfect for security researchers, red teams, and development teams"),
              captionFont());
    return page.done();
}

}  // namespace

QWidget* makePage(int index, std::uint16_t proxyPort, QWidget* parent) {
    switch (index) {
        case 0: return proxyPage(parent);
        case 1: return dataFolderPage(parent);
        case 2: return certificatePage(parent);
        case 3: return configurationPage(proxyPort, parent);
        default: return securityPage(parent);
    }
}

}  // namespace morvalen::app::welcome
