#include "fuzz_input.h"
#include "features/subscription/domain/provider_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const zevi::ProviderParams params = zevi::ProviderParams::fromBody(fuzzText(data, size));
    for (const auto &[name, value] : params.entries()) {
        (void)params.text(name);
        (void)params.flag(name);
    }
    (void)zevi::ProviderParams::fromJson(params.toJson());
    return 0;
}
