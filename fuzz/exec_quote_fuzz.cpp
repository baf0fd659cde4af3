// The autostart entry's Exec= line: whatever path the program runs from, a
// desktop-entry reader (GLib's, as the session uses) gets back exactly that
// path as the one argument.
#include <glib.h>

#include <string>

#include "config/settings.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string command(fuzzText(data, size));
    // autostartCommand() never hands over an empty command or one with
    // control characters, and a desktop entry holds UTF-8 only.
    if (command.empty() || !g_utf8_validate(command.data(), static_cast<gssize>(command.size()), nullptr)) return 0;
    for (unsigned char c : command)
        if (c < 0x20 || c == 0x7f) return 0;

    std::string entry = autostartEntryText(command);
    GKeyFile* kf = g_key_file_new();
    FUZZ_CHECK(g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    FUZZ_CHECK(exec != nullptr);

    // Field codes: "%%" stands for "%"; no other code may appear.
    std::string unfielded;
    for (const char* p = exec; *p != '\0'; ++p) {
        if (*p == '%') {
            FUZZ_CHECK(p[1] == '%');
            ++p;
        }
        unfielded.push_back(*p);
    }
    int argc = 0;
    gchar** argv = nullptr;
    FUZZ_CHECK(g_shell_parse_argv(unfielded.c_str(), &argc, &argv, nullptr));
    FUZZ_CHECK(argc == 1);
    FUZZ_CHECK(command == argv[0]);

    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(kf);
    return 0;
}
