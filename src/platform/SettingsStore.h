#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/DispatchQueue.h"

namespace morvalen {

// The user-defaults store: one JSON object in a private file (0600: a wider mode is narrowed
// when the file is read), one member per setting. Credentials are never kept here.
//
// Value types and how they are kept:
//   boolean -> JSON true/false      number -> JSON number      text -> JSON string
//   data    -> a JSON document, kept as is (the only data the program stores is JSON, so it stays
//              readable in the file instead of becoming base64)
// A getter answers nothing both when the key is absent and when it holds another type.
//
// Thread-safe: any thread may read or write. A change is seen by every reader at once; the file
// is written on the store's own queue, so no caller waits for the disk. Writes happen in order,
// each one of the whole object as it is then (a later change wins), atomically, so the file is
// always either an old or a new whole object. Destroying the store finishes the queued writes.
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

    // Each change is seen at once and written to disk soon after; a write that fails prints a
    // line saying why, the value is still seen by readers of this run, and the next change writes
    // it again. setNumber refuses NaN and infinities, which JSON cannot hold (returns false).
    void setBool(std::string_view key, bool value);
    bool setNumber(std::string_view key, double value);
    void setText(std::string_view key, std::string_view value);
    void setJson(std::string_view key, nlohmann::ordered_json value);
    void remove(std::string_view key);

    // Blocks until the changes made before the call are on disk, or their write failed; true
    // when the file holds every one of them. For shutdown and tests.
    bool waitUntilWritten();

private:
    std::optional<nlohmann::ordered_json> get(std::string_view key) const;
    void store(std::string_view key, nlohmann::ordered_json value);
    void load();
    // Queues a write of the whole object unless one is queued and has not begun yet.
    void queueWriteLocked();
    // On the writer queue.
    void write();
    bool writeFile(const std::string& text);
    bool setAsideUnreadableFile();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();  // guarded by mutex_
    bool writeQueued_ = false;      // guarded by mutex_: a queued write has not taken its copy yet
    bool lastWriteFailed_ = false;  // guarded by mutex_: the disk is behind memory
    bool unreadableFileInPlace_ = false;  // the file on disk is one we could not read; writer only
    // Declared last so that it is destroyed first: queued writes still find the values.
    DispatchQueue writer_{"com.morvalen.settings"};
};

}  // namespace morvalen
