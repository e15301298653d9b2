#pragma once

#include <QDialog>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>

#include <cstdint>

#include "app/welcome/PageIndicator.h"
#include "storage/PersistenceManager.h"

namespace morvalen::app {

// The five-page introduction. It always opens on the first page; "Get Started" closes it and
// records that the tour has been seen, while closing it any other way (Escape, the window's
// close button) leaves that record alone, so the tour comes again at the next launch.
class WelcomeDialog : public QDialog {
    Q_OBJECT
public:
    // `proxyPort` is the port the configuration page tells clients to use.
    WelcomeDialog(PersistenceManager& persistence, std::uint16_t proxyPort, QWidget* parent = nullptr);

    int currentPage() const { return pages_->currentIndex(); }
    QWidget* page(int index) const { return pages_->widget(index); }
    QPushButton& backButton() { return *back_; }
    QPushButton& nextButton() { return *next_; }
    QPushButton& getStartedButton() { return *getStarted_; }
    PageIndicator& pageIndicator() { return *indicator_; }
    // True while the page that just came in is still fading in.
    bool isFading() const { return fade_ != nullptr; }

    void goBack();
    void goNext();
    void getStarted();

private:
    void showPage(int index);
    void endFade();

    PersistenceManager& persistence_;
    QStackedWidget* pages_;
    PageIndicator* indicator_;
    QPushButton* back_;
    QPushButton* next_;
    QPushButton* getStarted_;
    QPointer<QPropertyAnimation> fade_;
    QPointer<QWidget> fadingPage_;
};

}  // namespace morvalen::app
