#include "app/intercept/InterceptDrawer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace morvalen::app {

namespace {

constexpr int listMaximumHeight = 300;
constexpr int editorMaximumHeight = 400;

QPushButton* headerButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

InterceptDrawer::InterceptDrawer(SessionBridge& bridge, QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      count_(new QLabel(this)),
      forwardSelected_(headerButton({}, this)),
      dropSelected_(headerButton(tr("Drop Selected"), this)),
      listMode_(headerButton(tr("List Mode"), this)),
      forwardAll_(headerButton(tr("Forward All"), this)),
      dropAll_(headerButton(tr("Drop All"), this)),
      hide_(headerButton(tr("Hide"), this)),
      modes_(new QStackedWidget(this)),
      model_(new PausedRequestListModel(bridge, this)),
      list_(new PausedRequestListView(*model_, selection_, this)),
      editor_(new BreakpointEditor(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->setSpacing(12);
    QFont headline = count_->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    count_->setFont(headline);
    count_->setStyleSheet(QStringLiteral("color: #e8830c;"));
    headerLayout->addWidget(count_);
    headerLayout->addStretch();
    forwardSelected_->setDefault(true);
    dropAll_->setStyleSheet(QStringLiteral("color: #d73a31;"));
    hide_->setToolTip(tr("Hide (Esc)"));
    for (QPushButton* button : {forwardSelected_, dropSelected_, listMode_, forwardAll_, dropAll_, hide_}) {
        headerLayout->addWidget(button);
    }
    layout->addWidget(header);
    auto* headerDivider = new QFrame(this);
    headerDivider->setFrameShape(QFrame::HLine);
    headerDivider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(headerDivider);

    modes_->addWidget(list_);
    modes_->addWidget(editor_);
    layout->addWidget(modes_);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    connect(forwardSelected_, &QPushButton::clicked, this, &InterceptDrawer::forwardSelected);
    connect(dropSelected_, &QPushButton::clicked, this, &InterceptDrawer::dropSelected);
    connect(listMode_, &QPushButton::clicked, this, &InterceptDrawer::showListMode);
    connect(forwardAll_, &QPushButton::clicked, this, &InterceptDrawer::forwardAll);
    connect(dropAll_, &QPushButton::clicked, this, &InterceptDrawer::dropAll);
    connect(hide_, &QPushButton::clicked, this, &InterceptDrawer::hideDrawer);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &InterceptDrawer::hideDrawer);

    connect(list_, &PausedRequestListView::rowClicked, this, &InterceptDrawer::clickRow);
    connect(list_, &PausedRequestListView::rowOpened, this, &InterceptDrawer::openRow);
    connect(list_, &PausedRequestListView::rowDoubleClicked, this, &InterceptDrawer::forwardRow);
    connect(list_, &PausedRequestListView::buttonClicked, this, [this](int row, PausedRowButton button) {
        switch (button) {
        case PausedRowButton::edit: openRow(row); break;
        case PausedRowButton::forward: forwardRow(row); break;
        case PausedRowButton::drop: dropRow(row); break;
        }
    });
    connect(editor_, &BreakpointEditor::forwardClicked, this, &InterceptDrawer::forwardEdited);
    connect(editor_, &BreakpointEditor::dropClicked, this, &InterceptDrawer::dropEdited);
    connect(editor_, &BreakpointEditor::nextClicked, this, &InterceptDrawer::next);
    connect(&bridge, &SessionBridge::pausedRequestListChanged, this, &InterceptDrawer::afterListChanged);
    watchEditedList();
    refresh();
}

const std::vector<PausedRequest>& InterceptDrawer::paused() const { return bridge_.session().pausedRequests.get(); }
SessionManager& InterceptDrawer::session() { return bridge_.session(); }

std::optional<PausedRequest> InterceptDrawer::currentItem() const {
    const auto& list = paused();
    if (list.empty()) return std::nullopt;
    return list[static_cast<std::size_t>(std::clamp(interceptedIndex_, 0, static_cast<int>(list.size()) - 1))];
}

void InterceptDrawer::loadAt(int index) {
    const auto& list = paused();
    interceptedIndex_ = list.empty() ? 0 : std::clamp(index, 0, static_cast<int>(list.size()) - 1);
    if (!list.empty()) editor_->load(list[static_cast<std::size_t>(interceptedIndex_)]);
}

void InterceptDrawer::hideDrawer() {
    showDrawer_ = false;
    refresh();
}

void InterceptDrawer::showDrawer() {
    showDrawer_ = true;
    refresh();
}

// MARK: list mode

void InterceptDrawer::clickRow(int row, ClickModifiers modifiers) {
    selection_.applyClick(paused(), row, modifiers);
    refresh();
}

void InterceptDrawer::openRow(int row) {
    if (row < 0 || row >= static_cast<int>(paused().size())) return;
    showList_ = false;
    loadAt(row);
    refresh();
}

void InterceptDrawer::forwardRow(int row) {
    if (row < 0 || row >= static_cast<int>(paused().size())) return;
    const PausedRequest item = paused()[static_cast<std::size_t>(row)];
    pendingNeighbour_ = std::pair(item.id, row);
    session().continueRequest(item, ModifiedRequest::passThrough());
}

void InterceptDrawer::dropRow(int row) {
    if (row < 0 || row >= static_cast<int>(paused().size())) return;
    const PausedRequest item = paused()[static_cast<std::size_t>(row)];
    pendingNeighbour_ = std::pair(item.id, row);
    session().dropRequest(item);
}

void InterceptDrawer::forwardSelected() {
    for (const PausedRequest& item : selection_.selectedItems(paused())) {
        session().continueRequest(item, ModifiedRequest::passThrough());
    }
    selection_.ids.clear();
    refresh();
}

void InterceptDrawer::dropSelected() {
    for (const PausedRequest& item : selection_.selectedItems(paused())) session().dropRequest(item);
    selection_.ids.clear();
    refresh();
}

// MARK: edit mode

void InterceptDrawer::forwardEdited() {
    const auto& item = editor_->item();
    if (!item || showList_) return;
    const BreakpointEditorFields fields = editor_->fields();
    const auto problems = editorProblems(fields, item->type);
    if (!problems.empty()) {
        editor_->showProblems(problems);
        return;
    }
    session().continueRequest(*item, forwardAnswer(fields, *item));
    // The session removes the item later; until then it is still listed here.
    loadAt(interceptedIndex_);
}

void InterceptDrawer::dropEdited() {
    const auto& item = editor_->item();
    if (!item) return;
    session().dropRequest(*item);
    loadAt(interceptedIndex_);
}

void InterceptDrawer::next() {
    // Typed edits of the item left behind are not kept (as for any reload of the editor).
    loadAt(std::min(interceptedIndex_ + 1, static_cast<int>(paused().size()) - 1));
}

void InterceptDrawer::showListMode() {
    showList_ = true;
    refresh();
}

// MARK: both modes

void InterceptDrawer::forwardAll() {
    const std::vector<PausedRequest> items = paused();
    std::optional<ModifiedRequest> edited;
    const auto& shown = editor_->item();
    const bool editing = !showList_ && shown;
    if (editing) {
        const BreakpointEditorFields fields = editor_->fields();
        const auto problems = editorProblems(fields, shown->type);
        if (!problems.empty()) {
            // The edit of the shown item is part of the answer: nothing goes until it can.
            editor_->showProblems(problems);
            return;
        }
        edited = forwardAnswer(fields, *shown);
    }
    for (const PausedRequest& item : items) {
        session().continueRequest(item, editing && item.id == shown->id ? *edited : ModifiedRequest::passThrough());
    }
    if (showList_) selection_.ids.clear();
    interceptedIndex_ = 0;
    refresh();
}

void InterceptDrawer::dropAll() {
    for (const PausedRequest& item : std::vector<PausedRequest>(paused())) session().dropRequest(item);
    if (showList_) selection_.ids.clear();
    interceptedIndex_ = 0;
    refresh();
}

// MARK: following the list

void InterceptDrawer::afterListChanged(const PausedRequestListChange& change) {
    if (pendingNeighbour_) {
        const auto [id, row] = *pendingNeighbour_;
        if (std::find(change.removed.begin(), change.removed.end(), id) != change.removed.end()) {
            selection_.selectNeighbour(paused(), row);
            pendingNeighbour_.reset();
        }
    }
    watchEditedList();
    refresh();
}

bool InterceptDrawer::editorHasEdits() const {
    const auto& item = editor_->item();
    return item && !sameText(editor_->fields(), loadFromPaused(*item));
}

// In edit mode, a change of the list settles what the editor shows: three or more items switch
// to list mode, fewer show the first. The item being edited stays while it is still paused and
// holds typed edits: an arriving request must not throw the user's work away.
void InterceptDrawer::watchEditedList() {
    const auto& list = paused();
    if (showList_ || list.empty()) return;
    const auto& shown = editor_->item();
    const auto position = shown ? std::find(list.begin(), list.end(), *shown) : list.end();
    if (position != list.end() && editorHasEdits()) {
        interceptedIndex_ = static_cast<int>(position - list.begin());
        return;
    }
    if (list.size() >= 3) showList_ = true;
    loadAt(0);
}

void InterceptDrawer::refresh() {
    const auto& list = paused();
    const int count = static_cast<int>(list.size());
    setVisible(showDrawer_ && count > 0);
    count_->setText(tr("✋ %1 intercepted").arg(count));
    const int selected = static_cast<int>(selection_.selectedItems(list).size());
    forwardSelected_->setText(tr("Forward Selected (%1)").arg(selected));
    forwardSelected_->setVisible(showList_ && selected > 0);
    dropSelected_->setVisible(showList_ && selected > 0);
    listMode_->setVisible(!showList_ && count >= 2);
    editor_->setNextVisible(count >= 2);
    // At most 300 (list) or 400 (editor) high; a short window squeezes the drawer before the
    // list and inspector above it.
    const int wanted = showList_ ? std::min(listMaximumHeight, std::max(1, list_->sizeHintForRow(0)) * std::max(count, 1) + 4)
                                 : std::min(editorMaximumHeight, editor_->sizeHint().height() + 4);
    modes_->setCurrentWidget(showList_ ? static_cast<QWidget*>(list_) : editor_);
    modes_->setMaximumHeight(wanted);
    modes_->setMinimumHeight(std::min(wanted, 120));
    list_->viewport()->update();
    const int hidden = showDrawer_ ? 0 : count;
    if (hidden != lastHiddenCount_) {
        lastHiddenCount_ = hidden;
        Q_EMIT hiddenItemsChanged(hidden);
    }
}

}  // namespace morvalen::app
