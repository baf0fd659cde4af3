// Prints the language state that the locale environment gives: one line after
// L10n::init(), then one more after setLanguage(arg) for each argument.
// Line: code <TAB> UI font <TAB> rtl (0/1) <TAB> "tab.help" <TAB> "cpu.unknown"
#include <clocale>
#include <cstdio>

#include "config/l10n.h"

namespace {

void print() {
    std::printf("%s\t%s\t%d\t%s\t%s\n", L10n::currentLanguage().c_str(), L10n::uiFontFamily().c_str(),
                L10n::isRTL() ? 1 : 0, L10n::tr("tab.help").c_str(), L10n::tr("cpu.unknown").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    L10n::init();
    print();
    for (int i = 1; i < argc; ++i) {
        L10n::setLanguage(argv[i]);
        print();
    }
    return 0;
}
