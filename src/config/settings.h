// The user's choices and their file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

enum class MenuBarItemType : int32_t {
    CpuPercent = 0,
    CpuBars = 1,
    Temperature = 2,
    GpuPercent = 3,
    NetworkSpeed = 4,
    MemoryFree = 5,
    SwapUsed = 6,
    // Added after the first release: off unless the user switches it on.
    DiskSpeed = 7,
};

struct MenuBarItem {
    MenuBarItemType type = MenuBarItemType::CpuPercent;
    bool enabled = true;
};

std::string itemTypeToString(MenuBarItemType type);
MenuBarItemType stringToItemType(const std::string& key);
std::string itemTypeDisplayName(MenuBarItemType type);

// The autostart entry: the command that starts this program ("Trevanto" when
// it is on PATH, else the executable's path), its Exec= value quoted for the
// desktop entry format, and the whole file.
std::string autostartCommand();
std::string autostartExecValue(const std::string& command);
std::string autostartEntryText(const std::string& command);

// True for the panel styles a settings file may name.
bool isPanelStyle(const std::string& style);

class Settings {
public:
    Settings();

    std::function<void()> on_change;
    std::function<void()> on_theme_change;

    std::vector<MenuBarItem>& items() { return items_; }
    const std::vector<MenuBarItem>& items() const { return items_; }
    std::vector<MenuBarItemType> enabledItems() const;
    std::string hexColor(MenuBarItemType type) const;

    void setColor(MenuBarItemType type, const std::string& hex);
    void setEnabled(int index, bool enabled);
    void moveItem(int from, int to);

    bool useIcons() const { return use_icons_; }
    bool autostart() const { return autostart_; }
    std::string language() const { return language_; }
    std::string theme() const { return theme_; }
    std::string selectedGPU() const { return selected_gpu_; }
    std::string selectedNetwork() const { return selected_net_; }
    // How the readings reach the panel: "auto", "image", "text" or "tiles".
    std::string panelStyle() const { return panel_style_; }

    void setTheme(const std::string& theme);
    void setLanguage(const std::string& lang);
    void setSelectedGPU(const std::string& name);
    void setSelectedNetwork(const std::string& name);
    // Takes one of the four styles; anything else is stored as "auto".
    void setPanelStyle(const std::string& style);
    void setAutostart(bool enabled);
    void setUseIcons(bool use);

    void save();
    static const std::map<MenuBarItemType, std::string>& defaultColors();

    const std::string& configPath() const { return config_path_; }
    static std::string configDir();

    // The file's text as save() writes it.
    std::string serialize() const;
    // Takes the choices from a file's text, as loading the file does.
    void loadText(const std::string& text);

private:
    void load();
    void ensureAllTypes();

    std::vector<MenuBarItem> items_;
    bool use_icons_ = false;
    bool autostart_ = false;
    std::string language_;
    std::string theme_ = "auto";
    std::string selected_gpu_;
    std::string selected_net_;
    std::string panel_style_ = "auto";
    std::unordered_map<std::string, std::string> custom_colors_;
    std::string config_path_;
};
