// /etc/passwd: the login name of a uid. The first four bytes choose the uid.
#include <cstring>

#include "fuzz_util.h"
#include "measure/process_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t uid = 1000;
    if (size >= sizeof uid) {
        std::memcpy(&uid, data, sizeof uid);
        data += sizeof uid;
        size -= sizeof uid;
    }
    std::string_view text = fuzzText(data, size);
    if (auto name = passwdUserName(text, static_cast<uid_t>(uid))) FUZZ_CHECK(viewInside(*name, text));
    return 0;
}
