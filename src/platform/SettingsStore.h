#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvalen {

// The user-defaults store: one JSON object in a private file, one member per setting.
//
// Value types and how they are kept:
//   boolean -> JSON true/false      number -> JSON number      text -> JSON string
//   data    -> a JSON document, kept as is (the only data the program stores is JSON, so it stays
//              readable in the file instead of becoming base64)
// A getter answers nothing both when the key is absent and when it holds another type.
//
// Thread-safe: any thread may read or write. Every change is written to disk at once, atomically,
// so the file is always either the old or the new whole object.
//
// A file that cannot be read or parsed reads as all defaults. It is never replaced by a partial
// object: before the first write it is renamed to "<file>.corrupt-<UTC timestamp>".
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // $XDG_CONFIG_HOME/morvalen-proxy/settings.json, or ~/.config/morvalen-proxy/settings.json
    // when XDG_CONFIG_HOME is unset or not absolute. Throws std::filesystem::filesystem_error
    // when there is no home directory.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& file() const { return file_; }

    bool contains(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;
    std::optional<double> getNumber(std::string_view key) const;
    std::optional<std::string> getText(std::string_view key) const;
    std::optional<nlohmann::ordered_json> getJson(std::string_view key) const;

    // Each returns false when the change could not be written to disk (a line says why); the new
    // value is still seen by readers of this run. setNumber refuses NaN and infinities, which JSON
    // cannot hold.
    bool setBool(std::string_view key, bool value);
    bool setNumber(std::string_view key, double value);
    bool setText(std::string_view key, std::string_view value);
    bool setJson(std::string_view key, nlohmann::ordered_json value);
    bool remove(std::string_view key);

private:
    std::optional<nlohmann::ordered_json> get(std::string_view key) const;
    bool store(std::string_view key, nlohmann::ordered_json value);
    void load();
    bool writeLocked();
    bool setAsideUnreadableFileLocked();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
    bool unreadableFileInPlace_ = false;  // the file on disk is one we could not read
    bool unwritten_ = false;              // the last write failed; disk is behind memory
};

}  // namespace morvalen
