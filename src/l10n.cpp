#include "l10n.h"

// Placeholder until the catalogue lands: every key comes back as itself.
namespace L10n {
void init() {}
void setLanguage(const std::string&) {}
std::string currentLanguage() { return "en"; }
std::string tr(const std::string& key) { return key; }
std::string tr(const std::string& key, const char*) { return key; }
std::string tr(const std::string& key, int) { return key; }
std::string tr(const std::string& key, const char*, int) { return key; }
bool isRTL() { return false; }
std::string uiFontFamily() { return "monospace"; }
std::vector<LanguageInfo> available() { return {{"en", "English", false}}; }
}  // namespace L10n
