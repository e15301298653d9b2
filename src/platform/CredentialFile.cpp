#include "platform/CredentialFile.h"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"CredentialStore"};

using Json = nlohmann::json;

std::optional<CredentialFile::Items> parseItems(const std::string& text) {
    const Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    CredentialFile::Items items;
    for (const auto& [service, accounts] : parsed.items()) {
        if (!accounts.is_object()) return std::nullopt;
        for (const auto& [account, secret] : accounts.items()) {
            if (!secret.is_string()) return std::nullopt;
            items[{service, account}] = secret.get<std::string>();
        }
    }
    return items;
}

}  // namespace

CredentialFile::Items CredentialFile::load() const {
    bool narrowed = false;
    if (const auto error = narrowToPrivateMode(file_, narrowed)) {
        kLog.status("[CredentialStore] Cannot make " + file_.string() +
                    " private to you: " + error.message());
    } else if (narrowed) {
        kLog.status("[CredentialStore] " + file_.string() +
                    " could be read by others; its mode is now 0600");
    }
    std::string text;
    const auto error = readWholeFile(file_, text);
    if (error == std::errc::no_such_file_or_directory) return {};
    std::string reason = error ? error.message() : std::string();
    if (!error) {
        if (auto items = parseItems(text)) return std::move(*items);
        reason = "not a credentials object";
    }
    std::string kept;
    try {
        kept = "; kept as " + DataFolder::keepAside(file_).string();
    } catch (const std::exception& failure) {
        kept = std::string("; it could not be kept aside (") + failure.what() + ")";
    }
    kLog.status("[CredentialStore] Cannot read " + file_.string() + " (" + reason + ")" + kept);
    return {};
}

std::error_code CredentialFile::save(const Items& items) const {
    Json object = Json::object();
    for (const auto& [key, secret] : items) object[key.first][key.second] = secret;
    if (auto error = createPrivateFolders(file_.parent_path())) return error;
    const std::string text = object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return writeFileAtomically(file_, text);
}

}  // namespace morvalen
