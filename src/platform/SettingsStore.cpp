#include "platform/SettingsStore.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include <pwd.h>
#include <unistd.h>

#include "platform/DateTime.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"SettingsStore"};

using Json = nlohmann::ordered_json;

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    throw std::filesystem::filesystem_error(
        "no home directory", std::make_error_code(std::errc::no_such_file_or_directory));
}

// "20260115T020304Z": the ISO 8601 basic form, safe in any file name.
std::string fileNameTimestamp() {
    std::string stamp;
    for (const char c : formatIso8601(now())) {
        if (c != '-' && c != ':') stamp += c;
    }
    return stamp;
}

void report(const std::string& message) { kLog.status("[SettingsStore] " + message); }

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

std::filesystem::path SettingsStore::defaultPath() {
    std::filesystem::path configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        configHome = xdg;
    } else {
        configHome = homeDirectory() / ".config";
    }
    return configHome / "morvalen-proxy" / "settings.json";
}

void SettingsStore::load() {
    // Every write makes a 0600 file; one made by hand, or by another program, may be wider.
    bool narrowed = false;
    if (const auto error = narrowToPrivateMode(file_, narrowed)) {
        report("Cannot make " + file_.string() + " private to you: " + error.message());
    } else if (narrowed) {
        report(file_.string() + " could be read by others; its mode is now 0600");
    }
    std::string contents;
    const auto error = readWholeFile(file_, contents);
    if (error == std::errc::no_such_file_or_directory) return;
    if (error) {
        unreadableFileInPlace_ = true;
        report("Cannot read " + file_.string() + " (" + error.message() +
               "); using default settings and keeping the file aside before the first change");
        return;
    }
    Json parsed = Json::parse(contents, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        unreadableFileInPlace_ = true;
        report(file_.string() +
               " is not a settings object; using default settings and keeping the file aside "
               "before the first change");
        return;
    }
    values_ = std::move(parsed);
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return *found;
}

bool SettingsStore::contains(std::string_view key) const { return get(key).has_value(); }

std::optional<bool> SettingsStore::getBool(std::string_view key) const {
    const auto value = get(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> SettingsStore::getNumber(std::string_view key) const {
    const auto value = get(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> SettingsStore::getText(std::string_view key) const {
    const auto value = get(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<Json> SettingsStore::getJson(std::string_view key) const { return get(key); }

void SettingsStore::setBool(std::string_view key, bool value) { store(key, value); }

bool SettingsStore::setNumber(std::string_view key, double value) {
    if (!std::isfinite(value)) {
        report("Refused to store a non-finite number under " + std::string(key));
        return false;
    }
    store(key, value);
    return true;
}

void SettingsStore::setText(std::string_view key, std::string_view value) {
    store(key, std::string(value));
}

void SettingsStore::setJson(std::string_view key, Json value) { store(key, std::move(value)); }

void SettingsStore::remove(std::string_view key) {
    const std::lock_guard lock(mutex_);
    if (values_.erase(std::string(key)) == 0 && !lastWriteFailed_) return;
    queueWriteLocked();
}

void SettingsStore::store(std::string_view key, Json value) {
    const std::lock_guard lock(mutex_);
    const std::string name(key);
    const auto found = values_.find(name);
    if (found != values_.end() && *found == value && !lastWriteFailed_) return;
    values_[name] = std::move(value);
    queueWriteLocked();
}

bool SettingsStore::waitUntilWritten() {
    writer_.waitUntilIdle();
    const std::lock_guard lock(mutex_);
    return !lastWriteFailed_ && !writeQueued_;
}

void SettingsStore::queueWriteLocked() {
    if (writeQueued_) return;  // that write will take the value as it is by then
    writeQueued_ = true;
    writer_.async([this] { write(); });
}

bool SettingsStore::setAsideUnreadableFile() {
    const std::string base = file_.string() + ".corrupt-" + fileNameTimestamp();
    std::filesystem::path keptAs = base;
    for (int n = 1; std::filesystem::exists(keptAs); ++n) keptAs = base + "-" + std::to_string(n);
    std::error_code error;
    std::filesystem::rename(file_, keptAs, error);
    if (error && std::filesystem::exists(file_)) {
        report("Cannot keep the unreadable " + file_.string() + " aside (" + error.message() +
               "); settings changes are not saved");
        return false;
    }
    unreadableFileInPlace_ = false;
    if (!error) report("Kept the unreadable settings file as " + keptAs.string());
    return true;
}

void SettingsStore::write() {
    std::string text;
    {
        const std::lock_guard lock(mutex_);
        writeQueued_ = false;
        // Text from outside may hold invalid UTF-8; it is stored with U+FFFD rather than lost.
        text = values_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    // Off the lock: readers and writers of values never wait for the disk.
    const bool written = writeFile(text);
    const std::lock_guard lock(mutex_);
    lastWriteFailed_ = !written;
}

bool SettingsStore::writeFile(const std::string& text) {
    if (unreadableFileInPlace_ && !setAsideUnreadableFile()) return false;
    if (const auto error = createPrivateFolders(file_.parent_path())) {
        report("Cannot create " + file_.parent_path().string() + ": " + error.message());
        return false;
    }
    if (const auto error = writeFileAtomically(file_, text)) {
        report("Cannot write " + file_.string() + ": " + error.message());
        return false;
    }
    return true;
}

}  // namespace morvalen
