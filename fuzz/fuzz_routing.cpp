#include "fuzz_input.h"
#include "features/subscription/domain/provider_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)zevi::SubRouting::parseHeader(fuzzText(data, size));
    return 0;
}
