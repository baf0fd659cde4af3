/*
 * Keeps the user's choices in memory and mirrors them to a small sectioned text file, and builds
 * the desktop entry that starts the program at login. Construction finds the path, parses the file
 * or takes the defaults, then fills in missing panel items. After that most setters change one
 * field and go through save(), which rewrites the whole file from serialize() and then calls
 * on_change. loadText() and serialize() are two halves of one format, so a new field needs a line
 * in both. The autostart helpers hold no state and form a chain: find the command, escape it, wrap
 * it in the entry text.
 */
#include "config/settings.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "config/l10n.h"
#include "platform/file_util.h"
#include "platform/private_dir.h"
#include "platform/text_util.h"

namespace {

// Ties a kind to the text that stands for it in the file, both as an [items] key and as a [colors]
// key.
struct ItemKind {
    MenuBarItemType type;
    const char* key;
};

// The order here is the default order of the panel items. The key strings are stored in users'
// files, so a renamed key no longer matches what older files hold.
constexpr ItemKind kKinds[] = {
    {MenuBarItemType::CpuPercent, "cpuPercent"},     {MenuBarItemType::CpuBars, "cpuBars"},
    {MenuBarItemType::Temperature, "temperature"},   {MenuBarItemType::GpuPercent, "gpuPercent"},
    {MenuBarItemType::NetworkSpeed, "networkSpeed"}, {MenuBarItemType::MemoryFree, "memoryFree"},
    {MenuBarItemType::SwapUsed, "swapUsed"},         {MenuBarItemType::DiskSpeed, "diskSpeed"},
};

// Built once, on the first call. Callers copy from it, so edits to a Settings object's items never
// reach the defaults.
const std::vector<MenuBarItem>& defaultItems() {
    static const std::vector<MenuBarItem> items = [] {
        std::vector<MenuBarItem> v;
        // A kind added later starts off, so an older file's panel stays as
        // it was and the new reading waits to be switched on.
        for (const auto& k : kKinds) v.push_back({k.type, k.type != MenuBarItemType::DiskSpeed});
        return v;
    }();
    return items;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// Characters that make the desktop entry format require a quoted argument.
bool needsQuoting(std::string_view s) { return s.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos; }

}  // namespace

std::string itemTypeToString(MenuBarItemType type) {
    for (const auto& k : kKinds)
        if (k.type == type) return k.key;
    return "unknown";
}

MenuBarItemType stringToItemType(const std::string& key) {
    for (const auto& k : kKinds)
        if (key == k.key) return k.type;
    return MenuBarItemType::CpuPercent;
}

std::string itemTypeDisplayName(MenuBarItemType type) {
    switch (type) {
        case MenuBarItemType::CpuPercent:
            return "CPU %";
        case MenuBarItemType::CpuBars:
            return L10n::tr("settings.cpuBars");
        case MenuBarItemType::Temperature:
            return L10n::tr("settings.temperature");
        case MenuBarItemType::GpuPercent:
            return "GPU %";
        case MenuBarItemType::NetworkSpeed:
            return L10n::tr("settings.network");
        case MenuBarItemType::MemoryFree:
            return L10n::tr("settings.memory");
        case MenuBarItemType::SwapUsed:
            return L10n::tr("settings.swap");
        case MenuBarItemType::DiskSpeed:
            return L10n::tr("settings.disk");
    }
    return "?";
}

// Escapes in two passes, quoting first and string-level second. The command /opt/a b$ holds a
// space, so the first pass gives "/opt/a b\$" with the quotes, and the second turns that into
// "/opt/a b\\$". A plain path passes through unchanged, except that 100% becomes 100%%.
std::string autostartExecValue(const std::string& command) {
    std::string arg;
    if (needsQuoting(command)) {
        arg.push_back('"');
        for (char c : command) {
            // Inside double quotes these four still have a special meaning, so each needs its own
            // backslash.
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg.push_back('\\');
            arg.push_back(c);
        }
        arg.push_back('"');
    } else {
        arg = command;
    }
    // The string-level escape applies on top of the quoting: every backslash
    // is doubled again, and '%' introduces field codes.
    std::string out;
    // Has to run after the quoting so that the backslashes added there are doubled too: one
    // literal backslash in a quoted command ends up as four.
    for (char c : arg) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out.push_back(c);
    }
    return out;
}

// Tries the sources from most to least durable: the bare name when PATH has it, then the AppImage
// file, then the running executable. The result is raw text, and autostartExecValue() must still
// escape it.
std::string autostartCommand() {
    if (gchar* found = g_find_program_in_path("Trevanto")) {
        g_free(found);
        return "Trevanto";
    }
    std::string path;
    // Asked before /proc/self/exe because an AppImage's executable lives in a mount that is gone
    // once the program ends, while this variable names the image file itself.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
        path = appimage;
    } else {
        char buf[1024];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return "Trevanto";
        // readlink() writes no terminating NUL, so the length has to come from n.
        path.assign(buf, static_cast<size_t>(n));
        // Linux appends this to the link's text when the running file was replaced or removed, as
        // in a package upgrade. Cutting it off names the new file: "/usr/bin/x (deleted)" becomes
        // "/usr/bin/x".
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            path.resize(path.size() - kDeleted.size());
    }
    // A line break or other control character cannot be written into an
    // Exec line safely.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return "Trevanto";
    return path;
}

// Expects the unescaped command; escaping it beforehand would double the backslashes and percent
// signs again.
std::string autostartEntryText(const std::string& command) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Trevanto\n"
           "Exec=" +
           autostartExecValue(command) +
           "\n"
           "Hidden=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// The order matters: load() needs the path, and ensureAllTypes() must see what load() found.
// Nothing here calls save(), so merely starting up does not rewrite the settings file.
Settings::Settings() : theme_("auto") {
    std::string dir = configDir();
    if (!dir.empty()) config_path_ = dir + "/settings.conf";
    load();
    ensureAllTypes();
}

// An empty result means that there is no place for a file; the settings then live in memory only,
// and load() and save() both skip the disk.
std::string Settings::configDir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/Trevanto";
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.config/Trevanto";
    // A shared place such as /tmp/Trevanto would let another user choose our
    // settings; without a private directory there is no file at all.
    std::string priv = fileutil::privateDir();
    return priv.empty() ? std::string() : priv + "/Trevanto";
}

// CpuBars has no entry, so hexColor() answers white for it until the user picks a colour.
const std::map<MenuBarItemType, std::string>& Settings::defaultColors() {
    static const std::map<MenuBarItemType, std::string> colors = {
        {MenuBarItemType::CpuPercent, "#FF6EB4"}, {MenuBarItemType::Temperature, "#D08020"},
        {MenuBarItemType::GpuPercent, "#FF6EB4"}, {MenuBarItemType::NetworkSpeed, "#4090FF"},
        {MenuBarItemType::MemoryFree, "#40E0E0"}, {MenuBarItemType::SwapUsed, "#FF6070"},
        {MenuBarItemType::DiskSpeed, "#A0D040"},
    };
    return colors;
}

void Settings::load() {
    std::string text;
    if (config_path_.empty()) {
        items_ = defaultItems();
        return;
    }
    // A save killed between writing and renaming leaves its temporary file.
    fileutil::removeStaleTemps(fileutil::resolveLinks(config_path_));
    if (!fileutil::readRegularFile(config_path_, text)) {
        items_ = defaultItems();
        return;
    }
    loadText(text);
}

// Only the item list is reset first. Other fields keep their value when the text doesn't name
// them, and colours are merged into those already held. Kinds missing from the text stay missing
// here; the constructor adds them afterwards.
void Settings::loadText(const std::string& text) {
    items_.clear();
    std::string section;
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            // With no closing bracket find() gives npos and substr() takes the rest, so "[items"
            // opens the same section as "[items]".
            section = std::string(name.substr(0, name.find(']')));
            continue;
        }
        // Splits at the first '=', so a value may contain more of them: "selectedGPU=a=b" gives
        // the value "a=b".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(line.substr(0, eq));
        std::string value(line.substr(eq + 1));

        if (section == "general") {
            if (key == "useIcons") use_icons_ = value == "true";
            else if (key == "autostart") autostart_ = value == "true";
            else if (key == "language") language_ = value;
            else if (key == "theme") theme_ = (value == "auto" || value == "light" || value == "dark") ? value : "auto";
            else if (key == "selectedGPU") selected_gpu_ = value;
            else if (key == "selectedNetwork") selected_net_ = value;
            else if (key == "panelStyle") panel_style_ = isPanelStyle(value) ? value : "auto";
        } else if (section == "items") {
            // The order of the lines becomes the order of the items, which is how a rearranged
            // panel survives a restart.
            items_.push_back({stringToItemType(key), value == "true"});
        } else if (section == "colors") {
            custom_colors_[key] = value;
        }
    }
}

// Appends missing kinds at the end with their default state, leaving the user's own order
// untouched.
void Settings::ensureAllTypes() {
    for (const auto& def : defaultItems()) {
        bool present =
            std::any_of(items_.begin(), items_.end(), [&](const MenuBarItem& it) { return it.type == def.type; });
        if (!present) items_.push_back(def);
    }
}

std::vector<MenuBarItemType> Settings::enabledItems() const {
    std::vector<MenuBarItemType> out;
    for (const auto& it : items_)
        if (it.enabled) out.push_back(it.type);
    return out;
}

// Looks for the user's colour first, then the built-in one, then falls back to white. A custom
// value is returned as stored, without a check of its format.
std::string Settings::hexColor(MenuBarItemType type) const {
    auto custom = custom_colors_.find(itemTypeToString(type));
    if (custom != custom_colors_.end()) return custom->second;
    auto def = defaultColors().find(type);
    if (def != defaultColors().end()) return def->second;
    return "#FFFFFF";
}

void Settings::setColor(MenuBarItemType type, const std::string& hex) {
    custom_colors_[itemTypeToString(type)] = hex;
    save();
}

void Settings::setEnabled(int index, bool enabled) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    items_[static_cast<size_t>(index)].enabled = enabled;
    save();
}

// The target index counts in the finished list. Moving 0 to 2 in A B C D erases A, leaving B C D,
// and inserts it at 2 for B C A D. With to at n - 1 the insert lands on end(), which is valid.
void Settings::moveItem(int from, int to) {
    int n = static_cast<int>(items_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    MenuBarItem item = items_[static_cast<size_t>(from)];
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, item);
    save();
}

// on_change has already run, from save(), by the time on_theme_change is called.
void Settings::setTheme(const std::string& theme) {
    theme_ = theme;
    save();
    if (on_theme_change) on_theme_change();
}

// Stores the choice only; the texts switch when L10n::setLanguage() is called.
void Settings::setLanguage(const std::string& lang) {
    language_ = lang;
    save();
}

void Settings::setSelectedGPU(const std::string& name) {
    selected_gpu_ = name;
    save();
}

void Settings::setSelectedNetwork(const std::string& name) {
    selected_net_ = name;
    save();
}

bool isPanelStyle(const std::string& style) {
    return style == "auto" || style == "image" || style == "text" || style == "tiles";
}

void Settings::setPanelStyle(const std::string& style) {
    panel_style_ = isPanelStyle(style) ? style : "auto";
    save();
}

// Changes memory only; the value reaches the file with the next save().
void Settings::setUseIcons(bool use) { use_icons_ = use; }

// Empty names are left out, and loading then leaves those fields at their empty default. The
// colours come from an unordered map, so the order of their lines isn't fixed.
std::string Settings::serialize() const {
    std::string out;
    out += "[general]\n";
    out += std::string("useIcons=") + boolText(use_icons_) + "\n";
    out += std::string("autostart=") + boolText(autostart_) + "\n";
    if (!language_.empty()) out += "language=" + language_ + "\n";
    out += "theme=" + theme_ + "\n";
    if (!selected_gpu_.empty()) out += "selectedGPU=" + selected_gpu_ + "\n";
    if (!selected_net_.empty()) out += "selectedNetwork=" + selected_net_ + "\n";
    // Left out while automatic, so files keep the layout older builds wrote.
    if (panel_style_ != "auto") out += "panelStyle=" + panel_style_ + "\n";
    out += "\n[items]\n";
    for (const auto& it : items_)
        out.append(itemTypeToString(it.type)).append("=").append(boolText(it.enabled)) += '\n';
    out += "\n[colors]\n";
    for (const auto& [key, value] : custom_colors_) out.append(key).append("=").append(value) += '\n';
    return out;
}

void Settings::save() {
    if (!config_path_.empty()) {
        // A settings file kept elsewhere through a link (dotfile managers do
        // this) is replaced where it lives, so the link keeps pointing at it.
        const std::string target = fileutil::resolveLinks(config_path_);
        std::string dir = target.substr(0, target.rfind('/'));
        // A target directly under the root, such as "/settings.conf", leaves an empty directory
        // part.
        if (dir.empty()) dir = "/";
        // A failed write leaves the previous file whole; the values stay in
        // memory and the next save tries again.
        if (g_mkdir_with_parents(dir.c_str(), 0700) == 0) fileutil::writeFileAtomic(target, serialize(), 0600);
    }
    // Runs even when there is no file or the write failed, since the values in memory have changed
    // either way.
    if (on_change) on_change();
}

// The choice is saved, and on_change called, before the desktop entry is touched. Without HOME
// only the stored choice changes.
void Settings::setAutostart(bool enabled) {
    autostart_ = enabled;
    save();

    const char* home = std::getenv("HOME");
    if (!home) return;
    std::string dir = std::string(home) + "/.config/autostart";
    std::string file = dir + "/Trevanto.desktop";
    if (enabled) {
        if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return;
        // Enabling again rewrites the entry, which picks up a program that has moved since.
        fileutil::writeFileAtomic(file, autostartEntryText(autostartCommand()), 0644);
    } else {
        ::unlink(file.c_str());
    }
}
