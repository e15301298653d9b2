#include "app/intercept/PausedStopPrompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace morvalen::app {

QString pausedStopQuestion(int count) {
    if (count == 1) return QObject::tr("1 request is paused: forward it, drop it, or cancel");
    return QObject::tr("%1 requests are paused: forward them, drop them, or cancel").arg(count);
}

bool settlePausedBeforeStopping(SessionManager& session, QWidget* parent) {
    const auto count = static_cast<int>(session.pausedRequests.get().size());
    if (count == 0) return true;
    QMessageBox box(QMessageBox::Question, QObject::tr("Requests Are Paused"), pausedStopQuestion(count),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("pausedStopPrompt"));
    QPushButton* forward = box.addButton(QObject::tr("Forward"), QMessageBox::AcceptRole);
    QPushButton* drop = box.addButton(QObject::tr("Drop"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(forward);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() != forward && box.clickedButton() != drop) return false;
    // Items paused while the question was open are settled the same way.
    session.resumeAllPaused(box.clickedButton() == forward);
    return true;
}

}  // namespace morvalen::app
