#include "proxy/ClientProcess.h"

#include <nlohmann/json.hpp>

namespace morvalen {

using Json = nlohmann::json;

std::string ClientProcess::label() const {
    if (pid) return (name.empty() ? std::string("pid") : name) + " (" + std::to_string(*pid) + ")";
    if (uid) return "unknown (uid " + std::to_string(*uid) + ")";
    if (!address.empty()) return address;
    return "unknown";
}

std::string encodeClientProcess(const ClientProcess& process) {
    Json json = Json::object();
    if (process.pid) json["pid"] = *process.pid;
    if (!process.name.empty()) json["name"] = process.name;
    if (!process.commandLine.empty()) json["commandLine"] = process.commandLine;
    if (process.uid) json["uid"] = *process.uid;
    if (!process.address.empty()) json["address"] = process.address;
    // A command line is the program's own bytes: not always UTF-8.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ClientProcess> decodeClientProcess(std::string_view text) {
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    ClientProcess process;
    try {
        if (const auto pid = json.find("pid"); pid != json.end()) process.pid = pid->get<int>();
        if (const auto name = json.find("name"); name != json.end()) process.name = name->get<std::string>();
        if (const auto line = json.find("commandLine"); line != json.end()) {
            process.commandLine = line->get<std::string>();
        }
        if (const auto uid = json.find("uid"); uid != json.end()) process.uid = uid->get<unsigned>();
        if (const auto address = json.find("address"); address != json.end()) {
            process.address = address->get<std::string>();
        }
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return process;
}

}  // namespace morvalen
