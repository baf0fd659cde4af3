/*
 * Remembers the selected interface name and answers each reading with a default-made value.
 */
#include "network_service.h"

#include <utility>

// Placeholder until the reader lands.
NetworkService::NetworkService(std::string root) : root_(std::move(root)) {}
NetworkSpeed NetworkService::getSpeed() { return {}; }
// Stores the name as given, without checking it against listInterfaces().
void NetworkService::setInterface(const std::string& name) { selected_iface_ = name; }
std::vector<NetInterface> NetworkService::listInterfaces() const { return {}; }
NetworkService::NetBytes NetworkService::readBytes() { return {}; }
std::string NetworkSpeed::format(double) { return "   0K"; }
