#include "fuzz_input.h"
#include "features/subscription/domain/sub_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        for (const zevi::Server &server : zevi::parseSubscriptionBody(fuzzText(data, size))) {
            (void)server.name();
            (void)zevi::serverFromSource(server.source);
        }
    } catch (const zevi::MalformedDocumentError &) {
        // the one failure callers are expected to catch
    }
    return 0;
}
