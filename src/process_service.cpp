/*
 * Stores the root path, answers a process request with two empty lists and gives a user name as
 * the uid's decimal digits.
 */
#include "process_service.h"

#include <utility>

// Placeholder until the sampler lands.
ProcessService::ProcessService(std::string root) : root_(std::move(root)) {}
ProcessLists ProcessService::getProcesses() { return {}; }
std::string ProcessService::getUserName(uid_t uid) { return std::to_string(uid); }
