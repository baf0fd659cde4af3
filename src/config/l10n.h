// Interface texts: the compiled-in catalogue and the choice of language.
#pragma once

#include <string>
#include <vector>

namespace L10n {

struct LanguageInfo {
    std::string code;
    std::string native_name;
    bool rtl = false;
};

// Resolves the language from the user's locale ("auto").
void init();
// Makes lang the requested language ("" or "auto": from the locale) and resolves it.
void setLanguage(const std::string& lang);
std::string currentLanguage();
// The catalogue code the user's locale asks for: what "auto" resolves to.
std::string localeLanguage();

// The text of key in the current language, or key itself when it is unknown.
std::string tr(const std::string& key);
// The text used as a printf format (string first, integer second); at most
// 511 bytes come back. An unknown key comes back unformatted.
std::string tr(const std::string& key, const char* arg);
std::string tr(const std::string& key, int n);
std::string tr(const std::string& key, const char* arg, int n);

bool isRTL();
std::string uiFontFamily();
std::vector<LanguageInfo> available();

}  // namespace L10n
