#include "fuzz_input.h"
#include "features/subscription/domain/link_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const auto server = zevi::parseLink(fuzzText(data, size))) {
        (void)server->id();
        (void)server->name();
        (void)server->description();
        (void)server->countryCode();
        (void)zevi::dumpJson(server->outbound());
    }
    return 0;
}
