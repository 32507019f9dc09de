#include "fuzz_input.h"
#include "features/subscription/domain/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    (void)zevi::isImportable(text);
    (void)zevi::looksLikeShareLink(text);
    try {
        (void)zevi::parseDeepLink(text);
    } catch (const zevi::DeepLinkException &) {
        // a broken application link is an expected answer
    }
    return 0;
}
