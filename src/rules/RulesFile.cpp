#include "rules/RulesFile.h"

#include "platform/PrivateFiles.h"
#include "rules/RulesJson.h"

namespace morvalen {

std::variant<RuleSet, RuleFileError> loadRulesFile(const std::filesystem::path& file) {
    std::string text;
    if (const std::error_code error = readWholeFile(file, text)) {
        return RuleFileError{"cannot read " + file.string() + ": " + error.message(), std::nullopt, {}};
    }
    return parseRulesJson(text);
}

RulesFileWatcher::RulesFileWatcher(MainQueue& mainQueue, std::filesystem::path file,
                                   std::chrono::milliseconds interval, Loaded loaded,
                                   Refused refused)
    : file_(std::move(file)), loaded_(std::move(loaded)), refused_(std::move(refused)) {
    look();
    timer_ = mainQueue.scheduleRepeating(interval, [this] { look(); });
}

RulesFileWatcher::Stamp RulesFileWatcher::stampNow() const {
    Stamp stamp;
    std::error_code error;
    const auto status = std::filesystem::status(file_, error);
    if (error || !std::filesystem::is_regular_file(status)) return stamp;
    stamp.exists = true;
    stamp.size = std::filesystem::file_size(file_, error);
    stamp.changed = std::filesystem::last_write_time(file_, error);
    return stamp;
}

void RulesFileWatcher::look() {
    const Stamp stamp = stampNow();
    if (seen_ && *seen_ == stamp) return;
    const bool first = !seen_;
    seen_ = stamp;
    if (!stamp.exists) {
        if (first) {
            loaded_(std::make_shared<const RuleSet>());
        } else {
            refused_(RuleFileError{file_.string() + " is gone; the rules in force stay", std::nullopt, {}});
        }
        return;
    }
    auto result = loadRulesFile(file_);
    if (auto* error = std::get_if<RuleFileError>(&result)) {
        refused_(*error);
        return;
    }
    loaded_(std::make_shared<const RuleSet>(std::move(std::get<RuleSet>(result))));
}

}  // namespace morvalen
