// The server choice of a client that picks among the servers of a settings
// list (get_current_server, get_server_list, set_sever_by_name): the quote,
// order and account clients. What differs between them is a ServerChoice;
// moving the link or the HTTP client, and what follows the switch, are the
// caller's.
#pragma once

#include <string>
#include <string_view>

#include "core/client/host.h"
#include "core/util/messages.h"

namespace varnex::client {

struct ServerChoice {
    const char* list_key;     // settings key of the server list ("homefeed_server_list")
    bool begin_first;         // set_sever_by_name logs its begin line before the permission check
    std::string_view refused; // reported when the client is off
    std::string_view unknown; // reported for a name that is not in the list
};

// How set_sever_by_name ended.
enum class Chosen { Refused, Unknown, Switched };

// get_current_server / get_server_list: false (after reporting "不允許操作!")
// when the client is off.
inline bool may_answer_servers(bool enabled, Host& host) {
    if (enabled) return true;
    host.report(std::string(messages::kNotAllowed));
    return false;
}

// set_sever_by_name up to the switch: the begin line, the permission, then
// `to_server()`, which moves the link or HTTP client to the named server and
// returns false when the list has no such name.
template <class ToServer>
Chosen choose_server(bool enabled, Host& host, const ServerChoice& c, const std::string& name, ToServer&& to_server) {
    const std::string begin = "set_severbyname " + name + " begin";
    if (c.begin_first) host.log(begin);
    if (!enabled) {
        host.report(std::string(c.refused));
        return Chosen::Refused;
    }
    if (!c.begin_first) host.log(begin);
    if (!to_server()) {
        host.report(std::string(c.unknown));
        return Chosen::Unknown;
    }
    return Chosen::Switched;
}

}  // namespace varnex::client
