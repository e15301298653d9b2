/*
 * Shows the selected exchange below a header with a view-mode picker. A stacked widget holds the
 * hint at index 0 and the scroll area at index 1. Selecting an exchange or changing the mode ends
 * in rebuildContent(), which builds a new content widget from the stored copy of the exchange and
 * deletes the old one. The mode and the pretty choice outlive that content, while pointers got
 * from sections() or graphQL() last only until the next rebuild.
 */
#include "app/inspector/InspectorPane.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace morvalen::app {

InspectorPane::InspectorPane(QWidget* parent)
    : QWidget(parent), viewModePicker_(new QWidget(this)), stack_(new QStackedWidget(this)), scroll_(new QScrollArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 10, 10, 8);
    auto* heading = new QLabel(tr("Inspector"), header);
    heading->setForegroundRole(QPalette::PlaceholderText);
    headerRow->addWidget(heading);
    headerRow->addStretch(1);
    auto* pickerRow = new QHBoxLayout(viewModePicker_);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    viewModePicker_->setFixedWidth(180);
    viewModePicker_->setAccessibleName(tr("View"));
    for (const InspectorViewMode mode : {InspectorViewMode::graphql, InspectorViewMode::raw}) {
        auto* button = new QToolButton(viewModePicker_);
        button->setText(QString::fromUtf8(title(mode).data(), static_cast<qsizetype>(title(mode).size())));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The mode's enum value serves as the button id: idClicked hands it back, and
        // rebuildContent() finds the button by it.
        viewModeButtons_.addButton(button, static_cast<int>(mode));
        pickerRow->addWidget(button);
    }
    viewModeButtons_.setExclusive(true);
    // idClicked comes from clicks, not from setChecked(), so rebuildContent() can check a button
    // without ending up in setViewMode() again.
    connect(&viewModeButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { setViewMode(static_cast<InspectorViewMode>(id)); });
    viewModePicker_->hide();
    headerRow->addWidget(viewModePicker_);
    layout->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    layout->addWidget(stack_, 1);

    auto* hint = new QLabel(tr("Select a request to inspect"), this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    stack_->addWidget(hint);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack_->addWidget(scroll_);
}

void InspectorPane::showTransaction(const std::optional<Transaction>& transaction) {
    const std::optional<ProtocolType> type =
        transaction ? std::optional(transaction->protocolType()) : std::nullopt;
    // The mode is reconsidered only when the protocol type changes, so going from one GraphQL
    // exchange to another keeps a picked Raw view. No selection counts as a type of its own.
    if (type != shownType_) viewMode_ = viewModeAfterSelection(viewMode_, type);
    shownType_ = type;
    shown_ = transaction;
    rebuildContent();
}

void InspectorPane::setViewMode(InspectorViewMode mode) {
    // Clicking the button of the current mode keeps the content, and with it the scroll position.
    if (mode == viewMode_) return;
    viewMode_ = mode;
    rebuildContent();
}

void InspectorPane::setSaveFileChooser(SaveFileChooser chooser) {
    chooseSaveFile_ = std::move(chooser);
    // The chooser is stored first, so bodies built later get it too; there are no sections in the
    // GraphQL view or without a selection.
    if (sections_ == nullptr) return;
    for (BodyView* body : {&sections_->requestBody(), &sections_->responseBody()}) body->setSaveFileChooser(chooseSaveFile_);
}

void InspectorPane::rebuildContent() {
    viewModeButtons_.button(static_cast<int>(viewMode_))->setChecked(true);
    // Cleared before the old content is deleted, so the accessors never return a dead view. The
    // message views need no such step, as their QPointers become null with the widget.
    sections_ = nullptr;
    graphQL_ = nullptr;
    if (!shown_) {
        viewModePicker_->hide();
        // takeWidget() gives up ownership, so the widget must be deleted here; with no widget set
        // it returns null, which delete accepts.
        delete scroll_->takeWidget();
        stack_->setCurrentIndex(0);
        return;
    }
    viewModePicker_->setVisible(offersViewModeChoice(shown_->protocolType()));
    // A new content widget for every selection, so each one starts at the top.
    QWidget* content = nullptr;
    if (shown_->protocolType() == ProtocolType::graphql && viewMode_ == InspectorViewMode::graphql) {
        graphQL_ = new GraphQLInspector(*shown_);
        content = graphQL_;
    } else {
        sections_ = new TransactionSections(*shown_, prettyBodies_);
        for (BodyView* body : {&sections_->requestBody(), &sections_->responseBody()}) {
            connect(body, &BodyView::prettyToggled, this, [this](bool on) { prettyBodies_ = on; });
            connect(body, &BodyView::prettyReady, this, &InspectorPane::prettyBodyShown);
            body->setSaveFileChooser(chooseSaveFile_);
        }
        content = sections_;
        if (isGrpcExchange(*shown_)) content = withGrpcView(*shown_, sections_, grpc_);
        if (shown_->webSocket()) {
            content = withMessagesView(*shown_, sections_, messages_);
            if (loadMessages_) {
                // The loader may answer after another exchange was selected. The lambda holds a
                // copy of the QPointer, which is null once that view is gone, so a late answer is
                // dropped.
                loadMessages_(shown_->id(), [view = messages_](std::vector<WebSocketMessage> stored) {
                    if (view) view->addMessages(stored);
                });
            }
        }
    }
    delete scroll_->takeWidget();
    scroll_->setWidget(content);
    stack_->setCurrentIndex(1);
    // Sent when the new content is already the visible page; clearing the selection returns
    // earlier and sends nothing.
    Q_EMIT contentShown();
}

}  // namespace morvalen::app
