#include "fuzz_input.h"
#include "features/settings/app_settings.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = zevi::parseJson(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!json)
        return 0;
    if (const auto settings = zevi::AppSettings::fromJson(*json)) {
        // What is written back must read back to the same record.
        const auto again = zevi::AppSettings::fromJson(settings->toJson());
        if (!again || !(*again == *settings))
            __builtin_trap();
    }
    return 0;
}
