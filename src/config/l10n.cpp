#include "config/l10n.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "config/i18n_data.h"

namespace L10n {

namespace {

using i18n_data::KEYS;
using i18n_data::LANGS;

// Scripts that the monospace UI font renders poorly or not at all.
constexpr const char* NON_MONO[] = {"zh", "zh_TW", "ja", "ko", "ar", "fa", "ur", "he", "hi", "ne", "bn", "th"};

constexpr size_t FORMAT_BUFFER = 512;

bool lessByBytes(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// Position of code in LANGS, or -1.
int findLanguage(const std::string& code) {
    auto first = std::begin(LANGS);
    auto last = std::end(LANGS);
    auto it = std::lower_bound(first, last, code.c_str(),
                               [](const i18n_data::LangEntry& e, const char* c) { return std::strcmp(e.code, c) < 0; });
    if (it == last || code != it->code) return -1;
    return static_cast<int>(it - first);
}

int englishIndex() {
    static const int index = findLanguage("en");
    return index;
}

std::string g_setting = "auto";
std::string g_code = "en";
int g_index = englishIndex();
bool g_rtl = false;

// The text of key in the current language, or nullptr for an unknown key.
const char* lookup(const std::string& key) {
    auto first = std::begin(KEYS);
    auto last = std::end(KEYS);
    auto it = std::lower_bound(first, last, key.c_str(), lessByBytes);
    // Comparing with the std::string also rejects a key with an embedded NUL.
    if (it == last || key != *it) return nullptr;
    return LANGS[g_index].values[it - first];
}

// The first catalogue code that one of the user's locale names asks for.
std::string languageFromLocale() {
    const gchar* const* names = g_get_language_names();
    for (; names && *names; ++names) {
        std::string_view name = *names;
        if (name.empty() || name == "C") continue;
        name = name.substr(0, name.find('.'));
        name = name.substr(0, name.find('@'));
        std::string candidate(name);
        if (findLanguage(candidate) >= 0) return candidate;
        size_t underscore = candidate.find('_');
        if (underscore != std::string::npos) {
            candidate.resize(underscore);
            if (findLanguage(candidate) >= 0) return candidate;
        }
    }
    return "en";
}

// snprintf cuts at a byte count; step back so the text does not end inside
// a UTF-8 sequence, which the toolkit would reject as invalid.
size_t utf8Boundary(const char* s, size_t len) {
    size_t start = len;
    while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return len;
    unsigned char lead = static_cast<unsigned char>(s[start - 1]);
    size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return len - (start - 1) >= need ? len : start - 1;
}

// One argument of a formatting call.
struct Arg {
    const char* text;  // nullptr for a number
    long long number;
};

// Fills the text's "%s" and "%d" placeholders, in order, with the
// arguments; "%%" is a percent sign and any other "%" stays as it is. Each
// argument is written as what it is, so a translation whose placeholders do
// not match the call's arguments gives a wrong-looking text, never undefined
// behaviour; a placeholder without an argument is left empty.
std::string format(const std::string& key, std::initializer_list<Arg> args) {
    const char* fmt = lookup(key);
    if (!fmt) return key;
    std::string out;
    auto next = args.begin();
    for (const char* p = fmt; *p != '\0'; ++p) {
        if (*p != '%' || (p[1] != 's' && p[1] != 'd' && p[1] != '%')) {
            out.push_back(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.push_back('%');
        } else if (next != args.end()) {
            if (next->text) {
                out.append(next->text);
            } else {
                char num[24];
                std::snprintf(num, sizeof num, "%lld", next->number);
                out.append(num);
            }
            ++next;
        }
        if (out.size() >= FORMAT_BUFFER) break;
    }
    if (out.size() >= FORMAT_BUFFER) out.resize(utf8Boundary(out.data(), FORMAT_BUFFER - 1));
    return out;
}

}  // namespace

void init() {
    std::string setting = g_setting;
    setLanguage(setting);
}

void setLanguage(const std::string& lang) {
    g_setting = lang.empty() ? "auto" : lang;
    std::string candidate = g_setting == "auto" ? languageFromLocale() : g_setting;
    int index = findLanguage(candidate);
    if (index < 0) index = englishIndex();
    g_index = index;
    g_code = LANGS[index].code;
    g_rtl = LANGS[index].rtl;
}

std::string currentLanguage() { return g_code; }

std::string localeLanguage() { return languageFromLocale(); }

std::string tr(const std::string& key) {
    const char* text = lookup(key);
    return text ? std::string(text) : key;
}

std::string tr(const std::string& key, const char* arg) { return format(key, {{arg ? arg : "", 0}}); }

std::string tr(const std::string& key, int n) { return format(key, {{nullptr, n}}); }

std::string tr(const std::string& key, const char* arg, int n) {
    return format(key, {{arg ? arg : "", 0}, {nullptr, n}});
}

bool isRTL() { return g_rtl; }

std::string uiFontFamily() {
    for (const char* code : NON_MONO) {
        if (g_code == code) return "sans-serif";
    }
    return "monospace";
}

std::vector<LanguageInfo> available() {
    std::vector<LanguageInfo> out;
    out.reserve(std::size(LANGS));
    for (const auto& lang : LANGS) out.push_back({lang.code, lang.native_name, lang.rtl});
    return out;
}

}  // namespace L10n
