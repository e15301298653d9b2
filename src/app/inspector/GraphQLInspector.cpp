#include "app/inspector/GraphQLInspector.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QtConcurrent/QtConcurrentRun>

#include "app/inspector/BodyView.h"
#include "app/inspector/InspectorBoxes.h"
#include "app/inspector/PagedTextView.h"

namespace morvalen::app {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

struct BadgeStyle {
    QString title;
    QColor colour;
};

BadgeStyle badgeStyle(GraphQLOperationType type) {
    switch (type) {
    case GraphQLOperationType::mutation:
        return {QObject::tr("✎ Mutation"), QColor(0xe8, 0x83, 0x0c)};
    case GraphQLOperationType::subscription:
        return {QObject::tr("📡 Subscription"), QColor(0x8e, 0x44, 0xad)};
    case GraphQLOperationType::query:
        break;
    }
    return {QObject::tr("↓ Query"), QColor(0x1f, 0x6f, 0xeb)};
}

QGroupBox* textBox(const QString& title, std::string text, QWidget* parent, const QColor& titleColour = {}) {
    QGroupBox* box = makeBox(title, parent, titleColour);
    auto* view = new PagedTextView(box);
    view->setMaximumTextHeight(320);
    view->setText(std::make_shared<const std::string>(std::move(text)));
    box->layout()->addWidget(view);
    return box;
}

}  // namespace

GraphQLInspector::GraphQLInspector(const Transaction& transaction, QWidget* parent)
    : QWidget(parent), transaction_(std::make_shared<const Transaction>(transaction)), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(12, 4, 12, 12);
    column_->setSpacing(12);
    auto* waiting = new QLabel(tr("Reading the GraphQL request…"), this);
    waiting->setForegroundRole(QPalette::PlaceholderText);
    column_->addWidget(waiting);
    column_->addStretch(1);
    connect(&parsing_, &QFutureWatcher<GraphQLView>::finished, this, [this, waiting] {
        delete waiting;
        show(parsing_.result());
        ready_ = true;
        Q_EMIT ready();
    });
    parsing_.setFuture(QtConcurrent::run([transaction = transaction_] { return buildGraphQLView(*transaction); }));
}

void GraphQLInspector::show(const GraphQLView& view) {
    const int end = column_->count() - 1;  // before the stretch
    if (view.operations.empty()) {
        QString text = tr("Not a valid GraphQL request");
        if (view.persistedQueryHash) {
            text = tr("Persisted query %1: the request carries its hash, not its text")
                       .arg(fromUtf8(*view.persistedQueryHash));
        }
        QLabel* label = makeTrafficLabel(text, this);
        label->setForegroundRole(QPalette::PlaceholderText);
        column_->insertWidget(end, label);
        return;
    }
    for (const GraphQLView::Operation& operation : view.operations) addOperation(operation);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column_->insertWidget(column_->count() - 1, divider);
    addResponse(view);
}

void GraphQLInspector::addOperation(const GraphQLView::Operation& operation) {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 4);
    const BadgeStyle style = badgeStyle(operation.type);
    row->addWidget(makeBadge(style.title, style.colour, header));
    if (operation.name) {
        QLabel* name = makeTrafficLabel(fromUtf8(*operation.name), header);
        QFont font = name->font();
        font.setBold(true);
        name->setFont(font);
        name->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(name);
    }
    row->addStretch(1);
    column_->insertWidget(column_->count() - 1, header);
    column_->insertWidget(column_->count() - 1, textBox(tr("Operation"), operation.query, this));
    if (operation.variables) {
        column_->insertWidget(column_->count() - 1, textBox(tr("Variables"), *operation.variables, this));
    }
}

void GraphQLInspector::addResponse(const GraphQLView& view) {
    const auto insert = [this](QWidget* widget) { column_->insertWidget(column_->count() - 1, widget); };
    if (view.responseIsGraphQL) {
        if (view.data) insert(textBox(tr("Response Data"), *view.data, this, QColor(0x2e, 0x9e, 0x4f)));
        if (view.errors) insert(textBox(tr("Errors"), *view.errors, this, QColor(0xd7, 0x3a, 0x31)));
        return;
    }
    const std::string& body = transaction_->responseBody();
    if (body.empty()) {
        QGroupBox* box = makeBox(tr("Response"), this);
        auto* empty = new QLabel(tr("No response body received"), box);
        empty->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        empty->setForegroundRole(QPalette::PlaceholderText);
        box->layout()->addWidget(empty);
        insert(box);
        return;
    }
    // As stored, or as a hex dump when it is not text.
    QGroupBox* box = makeBox(tr("Response"), this);
    box->layout()->addWidget(new BodyView(*transaction_, BodyView::Side::response, false, box));
    insert(box);
}

}  // namespace morvalen::app
