/*
 * Builds the about window and runs its two fetches, the update check and the change log. Each
 * follows the same path: a flag blocks a second start, a worker gets copies of its inputs, and the
 * watcher's finished signal brings the result back to the window's thread, where the widgets are
 * updated and a signal is emitted. Both fetches share fetchOptions_, which carries the closed_
 * flag that the destructor sets. The window's size follows the content through an event filter on
 * content_.
 */
#include "app/about/AboutDialog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "app/common/EmojiIcon.h"
#include "app/window/TrayItem.h"

namespace morvalen::app {

namespace {

// Text colour for an update message that contains the word "available".
const QColor availableGreen(0x1e, 0x9e, 0x3a);

// Plain text keeps the label from reading markup in a string, which matters for the update message
// because it is filled in at run time.
QLabel* centred(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// The factor applies to the point size of the base font, so the result follows the desktop's
// setting: 1.8 on a 10 point font gives 18 points.
QFont scaled(const QFont& base, double factor, bool bold = false) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// The application's icon at 128 pixels with rounded corners.
QPixmap roundedIcon(const QIcon& icon) {
    // The pixmap is made in device pixels but painted in logical ones. At a ratio of 2 it holds
    // 256 x 256 pixels, while the painter still works in 0 to 128; without setDevicePixelRatio the
    // icon would fill only a quarter of it.
    const qreal ratio = qGuiApp->devicePixelRatio();
    QPixmap rounded(QSize(128, 128) * ratio);
    rounded.setDevicePixelRatio(ratio);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, 128, 128), 20, 20);
    // The clip has to be set before the icon is drawn, as it affects only later painting.
    painter.setClipPath(corners);
    painter.drawPixmap(QRect(0, 0, 128, 128), icon.pixmap(QSize(128, 128), ratio));
    painter.end();
    return rounded;
}

QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // Equal minimum and maximum make the bar show activity without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    bar->hide();
    return bar;
}

}  // namespace

// The initialiser of fetchOptions_ reads closed_, so closed_ must stay declared before it in the
// class. The widgets are created in the order they appear in the window, and the sizing comes last
// because it needs the finished content.
AboutDialog::AboutDialog(std::string productPage, std::string appVersion, QWidget* parent)
    : QDialog(parent), productPage_(std::move(productPage)), appVersion_(std::move(appVersion)),
      fetchOptions_(setup::updateFetchOptions(closed_)),
      openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setWindowTitle(tr("About Morvalen Proxy"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget(scroll_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(20);
    // The content keeps its natural size; the window follows it (it grows when the change log
    // opens) up to the screen's height, and scrolls beyond that.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    layout->addWidget(iconLabel(), 0, Qt::AlignHCenter);

    auto* identity = new QVBoxLayout;
    identity->setSpacing(4);
    QLabel* name = centred(tr("Morvalen Proxy"), this);
    name->setFont(scaled(font(), 1.8, true));
    identity->addWidget(name);
    QLabel* version = centred(tr("Version %1").arg(QString::fromStdString(appVersion_)), this);
    version->setForegroundRole(QPalette::PlaceholderText);
    identity->addWidget(version);
    layout->addLayout(identity);

    // The address goes into HTML twice, as the link's target and as its text, so it is escaped; a
    // '&' or a quote in it would otherwise break the tag.
    const QString page = QString::fromStdString(productPage_);
    link_ = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#0a84ff; text-decoration:none\">%2</a>")
                           .arg(page.toHtmlEscaped(), page.toHtmlEscaped()),
                       this);
    link_->setTextFormat(Qt::RichText);
    QFont linkFont = font();
    linkFont.setPixelSize(12);
    link_->setFont(linkFont);
    link_->setToolTip(tr("Open website in browser"));
    link_->setCursor(Qt::PointingHandCursor);
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The label does not open links itself but emits linkActivated; the slot ignores the link's
    // target and uses productPage_, so a click passes the same address check as a direct call.
    connect(link_, &QLabel::linkActivated, this, &AboutDialog::openProductPage);
    layout->addWidget(link_, 0, Qt::AlignHCenter);

    layout->addWidget(creditsBlock());

    auto* update = new QVBoxLayout;
    update->setSpacing(6);
    auto* checkRow = new QHBoxLayout;
    checkButton_ = new QPushButton(emojiIcon(QStringLiteral("🔄")), tr("Check for Updates"), this);
    updateProgress_ = busyIndicator(this);
    checkRow->addStretch();
    checkRow->addWidget(checkButton_);
    checkRow->addWidget(updateProgress_);
    checkRow->addStretch();
    update->addLayout(checkRow);
    // Starts empty and hidden, so it takes no room in the layout until a check has finished.
    updateMessage_ = centred({}, this);
    updateMessage_->hide();
    update->addWidget(updateMessage_);
    layout->addLayout(update);
    connect(checkButton_, &QPushButton::clicked, this, &AboutDialog::checkForUpdates);

    changelogButton_ = new QPushButton(emojiIcon(QStringLiteral("📄")), tr("View Changelog"), this);
    connect(changelogButton_, &QPushButton::clicked, this, &AboutDialog::viewChangelog);
    layout->addWidget(changelogButton_, 0, Qt::AlignHCenter);
    layout->addWidget(changelogBlock());

    // Connected before a future is ever set, so that even a fetch that ends at once is reported.
    connect(&checking_, &QFutureWatcher<setup::UpdateCheckOutcome>::finished, this, &AboutDialog::showUpdateOutcome);
    connect(&loadingChangelog_, &QFutureWatcher<std::optional<std::string>>::finished, this,
            &AboutDialog::showChangelog);
    // The content goes into the scroll area only after its layout is complete, since a widget
    // whose layout is added later would not show by itself.
    scroll_->setWidget(content_);
    outer->addWidget(scroll_);
    // From here on a change of the content's size calls fitToScreen(); the call below sets the
    // first size.
    content_->installEventFilter(this);
    fitToScreen();
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: the base class still gets it and its answer is returned.
    if (watched == content_ && event->type() == QEvent::Resize) fitToScreen();
    return QDialog::eventFilter(watched, event);
}

void AboutDialog::fitToScreen() {
    const QSize wanted = content_->sizeHint();
    const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    // Room for the window's frame and the desktop's panels.
    const int available = shown != nullptr ? shown->availableGeometry().height() - 80 : wanted.height();
    // Example: with 1040 pixels available on the screen the limit is 960. Content 600 high gives a
    // window of 600; content 1200 high gives 960 and scrolls. The floor of 200 keeps the window
    // usable on a very low screen.
    const int height = std::min(wanted.height(), std::max(available, 200));
    // The vertical bar takes its width from the view, and horizontal scrolling is off, so the
    // window is widened by that much or the content's right edge would be hidden.
    const int scrollBar = height < wanted.height() ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
    setFixedSize(wanted.width() + scrollBar, height);
}

// Sets the flag before any member is destroyed and does not wait for the workers; their lambdas
// hold copies and never touch the window.
AboutDialog::~AboutDialog() { closed_->store(true); }

void AboutDialog::setFetchOptions(HttpClientOptions options) {
    // Whatever the caller passes as cancelled is replaced, so that new options stay tied to this
    // window's closing. A fetch already running keeps the copy it started with.
    options.cancelled = closed_;
    fetchOptions_ = std::move(options);
}

QWidget* AboutDialog::iconLabel() {
    auto* label = new QLabel(this);
    const QIcon icon = QGuiApplication::windowIcon();
    // Without an application icon the product emblem is drawn as an emoji instead.
    label->setPixmap(icon.isNull() ? emojiPixmap(productEmblem, 100) : roundedIcon(icon));
    return label;
}

QWidget* AboutDialog::creditsBlock() {
    auto* block = new QWidget(this);
    // The same fixed width as the change log panel, so opening the panel does not make the content
    // wider.
    block->setFixedWidth(400);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    QLabel* heading = centred(tr("Security Threat Intelligence & Detection"), block);
    heading->setFont(scaled(font(), 1.0, true));
    layout->addWidget(heading);
    for (const QString& line : {tr("• URLhaus by abuse.ch"), tr("• Google Safe Browsing (optional)"),
                                tr("• Gitleaks patterns (MIT License)")}) {
        QLabel* label = centred(line, block);
        label->setFont(scaled(font(), 0.9));
        layout->addWidget(label);
    }
    layout->addSpacing(6);
    for (const QString& line : {tr("This product includes data from Google's Safe Browsing service"),
                                tr("Secret detection patterns based on Gitleaks v8.25.0+ "
                                   "(https://github.com/gitleaks/gitleaks)")}) {
        QLabel* label = centred(line, block);
        label->setFont(scaled(font(), 0.8));
        label->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(label);
    }
    return block;
}

// The panel holds three parts, the busy bar, the log and the failure text, of which
// viewChangelog() and showChangelog() show one at a time. All start hidden, as does the panel.
QFrame* AboutDialog::changelogBlock() {
    changelogPanel_ = new QFrame(this);
    changelogPanel_->setFrameShape(QFrame::StyledPanel);
    changelogPanel_->setFixedWidth(400);
    auto* layout = new QVBoxLayout(changelogPanel_);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Changelog"), changelogPanel_);
    title->setFont(scaled(font(), 1.0, true));
    header->addWidget(title);
    header->addStretch();
    auto* close = new QPushButton(tr("Close"), changelogPanel_);
    close->setFlat(true);
    // Push buttons in a dialog are auto-default, which would let Enter in the dialog press this
    // one.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &AboutDialog::closeChangelog);
    header->addWidget(close);
    layout->addLayout(header);

    changelogProgress_ = busyIndicator(changelogPanel_);
    layout->addWidget(changelogProgress_, 0, Qt::AlignHCenter);
    changelogText_ = new QPlainTextEdit(changelogPanel_);
    changelogText_->setReadOnly(true);
    changelogText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospace.setPixelSize(11);
    changelogText_->setFont(monospace);
    changelogText_->setFixedHeight(200);
    changelogText_->hide();
    layout->addWidget(changelogText_);
    changelogFailed_ = centred(tr("Failed to load changelog"), changelogPanel_);
    changelogFailed_->setForegroundRole(QPalette::PlaceholderText);
    changelogFailed_->hide();
    layout->addWidget(changelogFailed_);
    changelogPanel_->hide();
    return changelogPanel_;
}

void AboutDialog::openProductPage() {
    // An address that isWebAddress() turns down is ignored silently and never reaches the opener.
    if (setup::isWebAddress(productPage_)) openUrl_(QUrl(QString::fromStdString(productPage_)));
}

void AboutDialog::checkForUpdates() {
    // Only one check runs at a time; the flag also covers direct calls, which the disabled button
    // does not stop.
    if (isCheckingForUpdates_) return;
    isCheckingForUpdates_ = true;
    checkButton_->setEnabled(false);
    updateProgress_->show();
    updateMessage_->clear();
    updateMessage_->hide();
    // Page, version and options are copied into the lambda, because the window may be gone while
    // the worker still runs.
    checking_.setFuture(QtConcurrent::run([page = productPage_, version = appVersion_, options = fetchOptions_] {
        return setup::checkForUpdates(page, version, options);
    }));
}

void AboutDialog::showUpdateOutcome() {
    isCheckingForUpdates_ = false;
    checkButton_->setEnabled(true);
    updateProgress_->hide();
    const setup::UpdateCheckOutcome outcome = checking_.result();
    const QString message = QString::fromStdString(outcome.message);
    updateMessage_->setText(message);
    if (message.contains(QLatin1String("available"))) {
        QPalette palette = updateMessage_->palette();
        palette.setColor(QPalette::WindowText, availableGreen);
        updateMessage_->setPalette(palette);
        updateMessage_->setForegroundRole(QPalette::WindowText);
    } else {
        // Returns to the dialog's own palette, so the green of an earlier check does not stay.
        updateMessage_->setPalette(palette());
        updateMessage_->setForegroundRole(QPalette::PlaceholderText);
    }
    updateMessage_->show();
    // Comes after the message is shown, so the text already stands in the window when the browser
    // opens.
    if (outcome.openProductPage) openProductPage();
    // Emitted last: a receiver finds the flag cleared and the message in place.
    Q_EMIT updateCheckFinished();
}

void AboutDialog::viewChangelog() {
    changelogPanel_->show();
    // The panel is shown before this test, so reopening it during a load shows the load in
    // progress. Once a load has ended, the next call fetches the log again instead of keeping the
    // old text.
    if (isLoadingChangelog_) return;
    isLoadingChangelog_ = true;
    changelogText_->clear();
    changelogText_->hide();
    changelogFailed_->hide();
    changelogProgress_->show();
    loadingChangelog_.setFuture(QtConcurrent::run(
        [page = productPage_, options = fetchOptions_] { return setup::fetchChangelog(page, options); }));
}

// Only hides the panel; a running load goes on and fills it unseen.
void AboutDialog::closeChangelog() { changelogPanel_->hide(); }

void AboutDialog::showChangelog() {
    isLoadingChangelog_ = false;
    changelogProgress_->hide();
    // No value means that the fetch failed. An empty log is still a value and shows as an empty
    // text field.
    const std::optional<std::string> log = loadingChangelog_.result();
    if (log) {
        changelogText_->setPlainText(QString::fromStdString(*log));
        changelogText_->show();
    } else {
        changelogFailed_->show();
    }
    Q_EMIT changelogFinished();
}

QString AboutDialog::changelogShown() const {
    // isVisibleTo asks whether the text would show if the panel did, so the answer holds while the
    // panel or the whole window is hidden. During a load neither part qualifies and the result is
    // empty.
    if (changelogText_->isVisibleTo(changelogPanel_)) return changelogText_->toPlainText();
    if (changelogFailed_->isVisibleTo(changelogPanel_)) return changelogFailed_->text();
    return {};
}

}  // namespace morvalen::app
