/*
 * Keeps the item list in memory, filled by the constructor with each item enabled, and answers
 * queries from it or with constants. The setters, load() and save() have empty bodies, so the
 * state stays as constructed.
 */
#include "settings.h"

// Placeholder until the store lands: defaults only, nothing is written.
std::string itemTypeToString(MenuBarItemType) { return "unknown"; }
MenuBarItemType stringToItemType(const std::string&) { return MenuBarItemType::CpuPercent; }
std::string itemTypeDisplayName(MenuBarItemType) { return "?"; }

Settings::Settings() {
    // Casts 0 to 6 straight to the enum, giving seven entries in numeric order; the bounds must
    // follow the enum's values.
    for (int i = 0; i <= 6; ++i) items_.push_back({static_cast<MenuBarItemType>(i), true});
}
std::vector<MenuBarItemType> Settings::enabledItems() const {
    std::vector<MenuBarItemType> out;
    for (const auto& it : items_)
        if (it.enabled) out.push_back(it.type);
    // Keeps the order of items_; empty when nothing is enabled.
    return out;
}
std::string Settings::hexColor(MenuBarItemType) const { return "#FFFFFF"; }
void Settings::setColor(MenuBarItemType, const std::string&) {}
void Settings::setEnabled(int, bool) {}
void Settings::moveItem(int, int) {}
void Settings::setTheme(const std::string&) {}
void Settings::setLanguage(const std::string&) {}
void Settings::setSelectedGPU(const std::string&) {}
void Settings::setSelectedNetwork(const std::string&) {}
void Settings::setAutostart(bool) {}
void Settings::setUseIcons(bool) {}
void Settings::save() {}
const std::map<MenuBarItemType, std::string>& Settings::defaultColors() {
    // Built once on the first call and kept until exit, so the returned reference stays valid. The
    // map is empty.
    static const std::map<MenuBarItemType, std::string> m;
    return m;
}
std::string Settings::configDir() { return "/tmp/Trevanto"; }
void Settings::load() {}
void Settings::ensureAllTypes() {}
