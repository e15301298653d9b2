#include "app/welcome/WelcomeDialog.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/welcome/WelcomePages.h"
#include "app/welcome/WelcomeParts.h"

namespace morvalen::app {

namespace {

constexpr int fadeMilliseconds = 180;

// A page scrolls rather than clips where a large font makes it taller than the window.
QScrollArea* scrolling(QWidget* page, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

}  // namespace

WelcomeDialog::WelcomeDialog(PersistenceManager& persistence, std::uint16_t proxyPort, QWidget* parent)
    : QDialog(parent), persistence_(persistence), pages_(new QStackedWidget(this)),
      indicator_(new PageIndicator(welcome::pageCount, this)), back_(new QPushButton(tr("Back"), this)),
      next_(new QPushButton(tr("Next"), this)), getStarted_(new QPushButton(tr("Get Started"), this)) {
    setWindowTitle(tr("Welcome to Morvalen Proxy"));
    setFixedSize(700, 620);
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    QLabel* title = welcome::textLabel(tr("Welcome to Morvalen Proxy"), welcome::titleFont(), this);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    for (int index = 0; index < welcome::pageCount; ++index) {
        pages_->addWidget(scrolling(welcome::makePage(index, proxyPort, nullptr), pages_));
    }
    layout->addWidget(pages_, 1);
    layout->addWidget(indicator_, 0, Qt::AlignHCenter);

    auto* navigation = new QHBoxLayout;
    navigation->addWidget(back_);
    navigation->addStretch();
    navigation->addWidget(next_);
    navigation->addWidget(getStarted_);
    layout->addLayout(navigation);
    // Return means "Next" (or "Get Started"), except on Back when the user has moved to it.
    connect(back_, &QPushButton::clicked, this, &WelcomeDialog::goBack);
    connect(next_, &QPushButton::clicked, this, &WelcomeDialog::goNext);
    connect(getStarted_, &QPushButton::clicked, this, &WelcomeDialog::getStarted);
    showPage(0);
}

void WelcomeDialog::goBack() {
    if (currentPage() > 0) showPage(currentPage() - 1);
}

void WelcomeDialog::goNext() {
    if (currentPage() < welcome::pageCount - 1) showPage(currentPage() + 1);
}

void WelcomeDialog::getStarted() {
    persistence_.saveHasSeenWelcome(true);
    accept();
}

void WelcomeDialog::showPage(int index) {
    const bool last = index == welcome::pageCount - 1;
    // Going forward keeps the focus on the way forward: Next hidden on the last page must not
    // hand it to Back, where Return would go back.
    QWidget* focused = focusWidget();
    const bool focusForward = focused == nullptr || focused == next_ || focused == getStarted_;
    back_->setVisible(index > 0);
    next_->setVisible(!last);
    getStarted_->setVisible(last);
    if (focusForward) (last ? getStarted_ : next_)->setFocus();
    (last ? getStarted_ : next_)->setDefault(true);
    (last ? next_ : getStarted_)->setDefault(false);
    indicator_->setCurrent(index);
    const bool changed = pages_->currentIndex() != index;
    pages_->setCurrentIndex(index);
    if (!changed) return;

    // The incoming page fades in; the effect goes when it is done, so text is drawn directly again.
    endFade();
    QWidget* incoming = pages_->currentWidget();
    auto* effect = new QGraphicsOpacityEffect(incoming);
    incoming->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(fadeMilliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QPropertyAnimation::finished, this, &WelcomeDialog::endFade);
    fade_ = animation;
    fadingPage_ = incoming;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void WelcomeDialog::endFade() {
    if (fade_) fade_->stop();  // deletes itself
    fade_ = nullptr;
    if (fadingPage_) fadingPage_->setGraphicsEffect(nullptr);
    fadingPage_ = nullptr;
}

}  // namespace morvalen::app
