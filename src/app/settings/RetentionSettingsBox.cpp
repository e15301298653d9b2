/*
 * Edits the two limits on stored traffic. The constructor fills the fields from the saved policy,
 * and from then on a changed value in either one leads to apply, which saves both limits together
 * and hands them to the retention pass. A pass that removed something is reported through the
 * message signal.
 */
#include "app/settings/RetentionSettingsBox.h"

#include <QPointer>

#include "app/settings/SettingsPageParts.h"

namespace morvalen::app {

namespace {

constexpr int kMostDays = 36500;
constexpr double kMostGigabytes = 100000;

}  // namespace

RetentionSettingsBox::RetentionSettingsBox(PersistenceManager& persistence, TrafficRetention& retention,
                                           QWidget* parent)
    : QGroupBox(tr("Stored Traffic"), parent),
      persistence_(persistence),
      retention_(retention),
      keepDays_(new QSpinBox(this)),
      keepGigabytes_(new QDoubleSpinBox(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    const RetentionPolicy policy = persistence.loadRetentionPolicy();
    // The range comes first: a spin box cuts a value to its range, and with the default maximum of
    // 99 a stored 365 would turn into 99. At the minimum, 0, the special text is shown instead of
    // a number.
    keepDays_->setRange(0, kMostDays);
    keepDays_->setSuffix(tr(" days"));
    keepDays_->setSpecialValueText(tr("Forever"));
    keepDays_->setValue(policy.keepDays);
    keepGigabytes_->setRange(0, kMostGigabytes);
    keepGigabytes_->setDecimals(1);
    keepGigabytes_->setSingleStep(0.5);
    keepGigabytes_->setSuffix(tr(" GB"));
    keepGigabytes_->setSpecialValueText(tr("No limit"));
    keepGigabytes_->setValue(policy.keepGigabytes);
    for (QAbstractSpinBox* field : {static_cast<QAbstractSpinBox*>(keepDays_),
                                    static_cast<QAbstractSpinBox*>(keepGigabytes_)}) {
        // Typing 30 would otherwise report 3 first, and apply would run a pass with a 3-day limit.
        field->setKeyboardTracking(false);
        field->setMinimumWidth(120);
    }
    layout->addWidget(widgetRow({keepDays_}, this, tr("Keep traffic for"), 140));
    layout->addWidget(widgetRow({keepGigabytes_}, this, tr("Keep at most"), 140));
    layout->addWidget(captionLabel(
        tr("Older exchanges, and the oldest ones while the database is larger, are removed at start "
           "and every hour. 0 keeps them forever. Exchanges marked Keep and security alerts are "
           "never removed."),
        this));
    // Connected after the stored values are set, so filling the fields does not start a pass.
    connect(keepDays_, &QSpinBox::valueChanged, this, &RetentionSettingsBox::apply);
    connect(keepGigabytes_, &QDoubleSpinBox::valueChanged, this, &RetentionSettingsBox::apply);
}

void RetentionSettingsBox::apply() {
    RetentionPolicy policy;
    policy.keepDays = keepDays_->value();
    policy.keepGigabytes = keepGigabytes_->value();
    // Nothing is saved and no pass runs when both limits already match the ones in force.
    if (policy.keepDays == retention_.policy().keepDays &&
        policy.keepGigabytes == retention_.policy().keepGigabytes) {
        return;
    }
    persistence_.saveRetentionPolicy(policy);
    // The callback does nothing if the box was destroyed before it runs.
    QPointer<RetentionSettingsBox> self(this);
    retention_.apply(policy, [self](std::int64_t removed) {
        if (!self || removed <= 0) return;
        Q_EMIT self->message(removed == 1 ? tr("Removed 1 stored exchange past the new limit")
                                          : tr("Removed %1 stored exchanges past the new limit")
                                                .arg(static_cast<qlonglong>(removed)));
    });
}

}  // namespace morvalen::app
